#include "tests/win/dialogs/settings_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "common/product.h"
#include "common/win32/unique_handle.h"

namespace {

RawValue Bytes(DWORD type, const void* data, std::size_t size)
{
    return RawValue{type, std::string(static_cast<const char*>(data), size)};
}

std::wstring KeyPath(const std::wstring& subkey)
{
    return subkey.empty() ? std::wstring(kSettingsKeyPath) : std::wstring(kSettingsKeyPath) + L"\\" + subkey;
}
} // namespace

void DeleteSettingsKey()
{
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
}

void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    UniqueHKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void SetDwordValue(const wchar_t* name, DWORD value)
{
    SetRawValue(name, REG_DWORD, &value, sizeof(value));
}

void SetQwordValue(const wchar_t* name, std::uint64_t value)
{
    SetRawValue(name, REG_QWORD, &value, sizeof(value));
}

void SetStringValue(const wchar_t* name, const std::wstring& text)
{
    SetRawValue(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool HasSubkey(const std::wstring& subkey)
{
    UniqueHKey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS;
}

std::optional<RawValue> GetRawValue(const wchar_t* name, const std::wstring& subkey)
{
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(subkey).c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<BYTE> data(size + 1);
    if (RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return Bytes(type, data.data(), size);
}

RawValue DwordValue(DWORD value)
{
    return Bytes(REG_DWORD, &value, sizeof(value));
}

RawValue QwordValue(std::uint64_t value)
{
    return Bytes(REG_QWORD, &value, sizeof(value));
}

std::optional<std::wstring> GetStringValue(const wchar_t* name, const std::wstring& subkey)
{
    std::optional<RawValue> raw = GetRawValue(name, subkey);
    if (!raw || raw->type != REG_SZ)
        return std::nullopt;
    std::wstring text(raw->data.size() / sizeof(wchar_t), L'\0');
    memcpy(text.data(), raw->data.data(), text.size() * sizeof(wchar_t));
    return text.substr(0, text.find(L'\0'));
}

bool operator==(const RawValue& a, const RawValue& b)
{
    return a.type == b.type && a.data == b.data;
}

void PrintTo(const RawValue& value, std::ostream* out)
{
    *out << "type " << value.type << ", " << value.data.size() << " bytes:";
    for (unsigned char c : value.data)
        *out << ' ' << std::hex << static_cast<int>(c) << std::dec;
}

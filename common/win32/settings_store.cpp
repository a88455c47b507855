#include "common/win32/settings_store.h"

#include <cstdio>
#include <vector>

#include "common/little_endian.h"
#include "common/product.h"
#include "common/win32/unique_handle.h"

namespace {
// Opens (creating when missing) the settings key for one operation.
UniqueHKey OpenKey(HKEY root, const std::wstring& path, REGSAM access)
{
    UniqueHKey key;
    DWORD disposition = 0;
    if (const LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                                               nullptr, key.put(), &disposition);
        status != ERROR_SUCCESS) {
        key.reset();
        SetLastError(static_cast<DWORD>(status)); // registry calls return their error instead of setting it
    }
    return key;
}
} // namespace

CSettingsStore::CSettingsStore(HKEY root) : m_hRoot(root), m_KeyPath(kSettingsKeyPath) {}

CSettingsStore::CSettingsStore(HKEY root, const std::wstring& subkey)
    : m_hRoot(root), m_KeyPath(std::wstring(kSettingsKeyPath) + L"\\" + subkey)
{
}

bool CSettingsStore::QueryDword(const wchar_t* name, DWORD& value) const
{
    value = 0;
    UniqueHKey key = OpenKey(m_hRoot, m_KeyPath, KEY_QUERY_VALUE);
    if (!key)
        return false;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return false;
    value = data;
    return true;
}

bool CSettingsStore::SetDword(const wchar_t* name, DWORD value) const
{
    return SetValue(name, REG_DWORD, &value, sizeof(value));
}

bool CSettingsStore::QueryType(const wchar_t* name, DWORD& type) const
{
    type = REG_NONE;
    UniqueHKey key = OpenKey(m_hRoot, m_KeyPath, KEY_QUERY_VALUE);
    return key && RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
}

bool CSettingsStore::QueryAffinityMask(std::uint64_t& mask) const
{
    mask = 0;
    UniqueHKey key = OpenKey(m_hRoot, m_KeyPath, KEY_QUERY_VALUE);
    if (!key)
        return false;
    BYTE data[8] = {};
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.get(), kAffinityValueName, nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        return false;
    mask = ReadLittleEndian(data, sizeof(data));
    return true;
}

bool CSettingsStore::QueryString(const wchar_t* name, std::wstring& text) const
{
    text.clear();
    UniqueHKey key = OpenKey(m_hRoot, m_KeyPath, KEY_QUERY_VALUE);
    if (!key)
        return false;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return false;
    // size + 1 units for size bytes: always at least one NUL after the data.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size) + 1, L'\0');
    if (RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    text = buffer.data();
    return true;
}

bool CSettingsStore::SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) const
{
    UniqueHKey key = OpenKey(m_hRoot, m_KeyPath, KEY_SET_VALUE);
    if (!key)
        return false;
    const LSTATUS status = RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
    SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
}

bool CSettingsStore::ReadBool(const wchar_t* name, bool& value)
{
    value = false;
    if (auto it = m_BoolCache.find(name); it != m_BoolCache.end()) {
        value = it->second;
        return true;
    }
    DWORD data = 0;
    if (!QueryDword(name, data))
        return false;
    value = data != 0;
    m_BoolCache[name] = value;
    return true;
}

bool CSettingsStore::GetBool(const wchar_t* name)
{
    if (auto it = m_BoolCache.find(name); it != m_BoolCache.end())
        return it->second;
    DWORD data = 0;
    bool found = QueryDword(name, data);
    // An absent flag is remembered as false until written through this store.
    return m_BoolCache[name] = found && data != 0;
}

bool CSettingsStore::ReadDword(const wchar_t* name, DWORD& value)
{
    value = 0;
    if (auto it = m_DwordCache.find(name); it != m_DwordCache.end()) {
        value = it->second;
        return true;
    }
    if (!QueryDword(name, value))
        return false;
    m_DwordCache[name] = value;
    return true;
}

bool CSettingsStore::ReadAffinityMask(std::uint64_t& mask)
{
    mask = 0;
    if (auto it = m_QwordCache.find(kAffinityValueName); it != m_QwordCache.end()) {
        mask = it->second;
        return true;
    }
    if (!QueryAffinityMask(mask))
        return false;
    m_QwordCache[kAffinityValueName] = mask;
    return true;
}

bool CSettingsStore::ReadString(const wchar_t* name, std::wstring& text)
{
    text.clear();
    if (auto it = m_StringCache.find(name); it != m_StringCache.end()) {
        text = it->second;
        return true;
    }
    if (!QueryString(name, text))
        return false;
    m_StringCache[name] = text;
    return true;
}

bool CSettingsStore::WriteBool(const wchar_t* name, bool flag)
{
    m_BoolCache.erase(name);
    return SetDword(name, flag ? 1 : 0);
}

bool CSettingsStore::WriteDword(const wchar_t* name, DWORD value)
{
    m_DwordCache.erase(name);
    return SetDword(name, value);
}

bool CSettingsStore::WriteAffinityMask(std::uint64_t mask)
{
    m_QwordCache.erase(kAffinityValueName);
    BYTE data[8];
    StoreLittleEndian(data, mask, sizeof(data));
    return SetValue(kAffinityValueName, REG_QWORD, data, sizeof(data));
}

bool CSettingsStore::WriteString(const wchar_t* name, const std::wstring& text)
{
    m_StringCache.erase(name);
    if (text.empty())
        return SetValue(name, REG_SZ, nullptr, 0);
    return SetValue(name, REG_SZ, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

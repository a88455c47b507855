#pragma once
// The machine settings as another program sees them, byte for byte.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

struct RawValue {
    DWORD type = REG_NONE;
    std::string data;
};

void DeleteSettingsKey();
void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD size);
void SetDwordValue(const wchar_t* name, DWORD value);
void SetQwordValue(const wchar_t* name, std::uint64_t value);
void SetStringValue(const wchar_t* name, const std::wstring& text);
// A value of the settings key, or of its subkey `subkey` ("Profiles\\Game").
std::optional<RawValue> GetRawValue(const wchar_t* name, const std::wstring& subkey = {});
// Whether the settings key has this subkey.
bool HasSubkey(const std::wstring& subkey);

RawValue DwordValue(DWORD value);
RawValue QwordValue(std::uint64_t value);
// A REG_SZ value's text up to its first NUL; nothing for another type.
std::optional<std::wstring> GetStringValue(const wchar_t* name, const std::wstring& subkey = {});
bool operator==(const RawValue& a, const RawValue& b);
void PrintTo(const RawValue& value, std::ostream* out);

#pragma once
// Every value the service reads under HKEY_LOCAL_MACHINE\Software\Velmorin:
// its name, how its reader takes it (which gives its registry type) and its
// default as the user guide states it. The type warnings and the guide's
// table come from here; a new setting is one more row.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum class SettingReading {
    Flag,   // REG_DWORD, any value other than 0 is on
    Number, // REG_DWORD
    Mask,   // REG_QWORD, bit n = logical processor n
    Text,   // REG_SZ
    Groups, // REG_SZ, "group:mask;group:mask..." (common/group_affinity.h)
};

struct StoredSetting {
    const wchar_t* name;
    SettingReading reading;
    const wchar_t* defaultText; // how the guide's "default" column begins
    // What velmosvc -set accepts for a number; the service itself reads any.
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
};

// In the order the service reads them.
std::span<const StoredSetting> MachineSettings();

// What a profile's key (Profiles\<name> under the settings key) holds, in
// the order -config shows them.
std::span<const StoredSetting> ProfileStoredSettings();

// The registry type a setting of this reading is stored as: "REG_DWORD",
// "REG_QWORD" or "REG_SZ".
const wchar_t* StoredTypeName(SettingReading reading);

// The row of that name, in any letter case (registry names are not case
// sensitive); null when there is none.
const StoredSetting* FindStoredSetting(std::wstring_view name);
const StoredSetting* FindProfileSetting(std::wstring_view name);

// "Profiles\Game\ThreadCount" as the profile "Game" and the value
// "ThreadCount" (neither checked here); false for a name not under Profiles.
bool SplitProfileValueName(std::wstring_view name, std::wstring& profile, std::wstring& value);

// One value as velmosvc -set takes it from its command line: a flag 0 or 1,
// a whole number in the row's range, a mask in hexadecimal (with or without
// "0x") that names at least one processor, a pattern list without control
// characters.
struct SettingValue {
    std::uint64_t number = 0; // flag, number or mask
    std::wstring text;
    bool operator==(const SettingValue&) const = default;
};

// Empty when `input` is good and `value` holds it; otherwise the reason, and
// `value` is untouched.
std::wstring ParseSettingValue(const StoredSetting& setting, std::wstring_view input, SettingValue& value);

// The value as -set and -config print it: "1 (on)", "250",
// "0x00000000000000f0", or the text in double quotes with control
// characters, quotes and backslashes escaped.
std::wstring SettingValueText(const StoredSetting& setting, const SettingValue& value);

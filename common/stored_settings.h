#pragma once
// Every value the service reads under HKEY_LOCAL_MACHINE\Software\Velmorin:
// its name, how its reader takes it (which gives its registry type) and its
// default as the user guide states it. The type warnings and the guide's
// table come from here; a new setting is one more row.
#include <span>

enum class SettingReading {
    Flag,   // REG_DWORD, any value other than 0 is on
    Number, // REG_DWORD
    Mask,   // REG_QWORD, bit n = logical processor n
    Text,   // REG_SZ
};

struct StoredSetting {
    const wchar_t* name;
    SettingReading reading;
    const wchar_t* defaultText; // how the guide's "default" column begins
};

// In the order the service reads them.
std::span<const StoredSetting> MachineSettings();

// The registry type a setting of this reading is stored as: "REG_DWORD",
// "REG_QWORD" or "REG_SZ".
const wchar_t* StoredTypeName(SettingReading reading);

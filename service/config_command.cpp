#include "service/config_command.h"

#include <cstdio>
#include <string>

#include "common/engine_settings.h"
#include "common/product.h"
#include "common/stored_settings.h"
#include "common/win32/settings_store.h"
#include "service/log_file.h"
#include "service/read_settings.h"
#include "service/setting_types.h"

namespace {

// The value as the service's reader takes it; false when it counts as absent.
bool ReadStored(CSettingsStore& store, const StoredSetting& setting, SettingValue& value)
{
    switch (setting.reading) {
    case SettingReading::Flag:
    case SettingReading::Number: {
        DWORD number = 0;
        const bool found = store.QueryDword(setting.name, number);
        value.number = number;
        return found;
    }
    case SettingReading::Mask:
        return store.ReadAffinityMask(value.number);
    case SettingReading::Text:
        return store.ReadString(setting.name, value.text);
    }
    return false;
}

// The value in effect for one row, from the settings after defaults and
// fitting; the log's cap from its own reader.
SettingValue InEffect(CSettingsStore& store, const StoredSetting& setting, const EngineSettings& effective)
{
    const std::wstring name = setting.name;
    if (name == kEnableDlmValueName)
        return {effective.enableDLM, {}};
    if (name == kApplyNumaFixValueName)
        return {effective.applyNumaFix, {}};
    if (name == kAffinityValueName)
        return {effective.prioritizedAffinity, {}};
    if (name == kThreadCountValueName)
        return {effective.threadCount, {}};
    if (name == kRefreshRateValueName)
        return {effective.refreshRate, {}};
    if (name == kInclusionsValueName)
        return {0, effective.inclusions};
    if (name == kExclusionsValueName)
        return {0, effective.exclusions};
    if (name == kOverrideThreadMasksValueName)
        return {effective.overrideThreadMasks, {}};
    if (name == kOpenEveryThreadValueName)
        return {effective.openEveryThread, {}};
    return {ReadLogFileMaxBytes(store), {}};
}

// A flag is on for any value but 0.
bool Same(const StoredSetting& setting, const SettingValue& a, const SettingValue& b)
{
    if (setting.reading == SettingReading::Flag)
        return (a.number != 0) == (b.number != 0);
    return a == b;
}

} // namespace

DWORD ShowConfig()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    const EngineSettings stored = ReadEngineSettings(store);
    const EngineSettings withDefaults = WithDefaults(stored, info.dwNumberOfProcessors);
    const EngineSettings effective = FittedToMachine(withDefaults, info.dwActiveProcessorMask);
    const bool maskUnusable = (effective.prioritizedAffinity & info.dwActiveProcessorMask) == 0;

    wprintf(L"Settings under HKEY_LOCAL_MACHINE\\%ls, as the service reads them at its start:\n\n", kSettingsKeyPath);
    for (const StoredSetting& setting : MachineSettings()) {
        DWORD type = REG_NONE;
        SettingValue value;
        const bool present = store.QueryType(setting.name, type);
        const bool readable = present && ReadStored(store, setting, value);
        const SettingValue now = InEffect(store, setting, effective);
        const SettingValue beforeFitting = InEffect(store, setting, withDefaults);

        wprintf(L"%ls (%ls)\n", setting.name, StoredTypeName(setting.reading));
        if (!present)
            wprintf(L"  stored:    (absent)\n");
        else if (!readable)
            wprintf(L"  stored:    as %ls, which cannot be read as %ls: counts as absent\n",
                    RegistryTypeName(type).c_str(), StoredTypeName(setting.reading));
        else
            wprintf(L"  stored:    %ls%ls\n", SettingValueText(setting, value).c_str(),
                    type == RegistryType(setting.reading) ? L"" : (L", as " + RegistryTypeName(type)).c_str());

        const wchar_t* from = L"default";
        if (readable && Same(setting, value, now))
            from = L"stored";
        else if (readable && Same(setting, value, beforeFitting))
            from = L"stored, fitted to this machine";
        else if (readable && setting.reading == SettingReading::Number && value.number != 0 &&
                 value.number < setting.minimum && now.number == setting.minimum)
            from = L"stored, raised to the least it can be";
        else if (readable)
            from = L"default, in place of the stored value";
        if (std::wstring(setting.name) == kAffinityValueName && maskUnusable) {
            wprintf(L"  in effect: none: it names no processor of this machine (active mask 0x%016llx), so the "
                    L"service does not begin\n",
                    static_cast<unsigned long long>(info.dwActiveProcessorMask));
            continue;
        }
        wprintf(L"  in effect: %ls\n  from:      %ls\n", SettingValueText(setting, now).c_str(), from);
    }
    return NO_ERROR;
}

DWORD SetSetting(const wchar_t* name, const wchar_t* text)
{
    const StoredSetting* setting = name ? FindStoredSetting(name) : nullptr;
    if (!setting) {
        std::wstring names;
        for (const StoredSetting& row : MachineSettings())
            names += (names.empty() ? L"" : L", ") + std::wstring(row.name);
        wprintf(L"Unknown setting %ls; the settings are %ls.\n", name ? name : L"(none)", names.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    SettingValue value;
    const std::wstring reason = text ? ParseSettingValue(*setting, text, value) : L"a value is needed";
    if (!reason.empty()) {
        wprintf(L"Refused %ls %ls: %ls. Nothing was stored.\n", setting->name, text ? text : L"", reason.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    if (setting->reading == SettingReading::Mask) {
        SYSTEM_INFO info = {};
        GetSystemInfo(&info);
        if ((value.number & info.dwActiveProcessorMask) == 0) {
            wprintf(L"Refused %ls %ls: it names no processor of this machine (active mask 0x%016llx). Nothing was "
                    L"stored.\n",
                    setting->name, text, static_cast<unsigned long long>(info.dwActiveProcessorMask));
            return ERROR_INVALID_PARAMETER;
        }
    }

    CSettingsStore store(HKEY_LOCAL_MACHINE);
    bool stored = false;
    switch (setting->reading) {
    case SettingReading::Flag: stored = store.WriteBool(setting->name, value.number != 0); break;
    case SettingReading::Number: stored = store.WriteDword(setting->name, static_cast<DWORD>(value.number)); break;
    case SettingReading::Mask: stored = store.WriteAffinityMask(value.number); break;
    case SettingReading::Text: stored = store.WriteString(setting->name, value.text); break;
    }
    if (!stored) {
        const DWORD error = GetLastError();
        wprintf(L"Could not store %ls w/err 0x%08lx%ls\n", setting->name, error,
                error == ERROR_ACCESS_DENIED ? L": run it as an administrator." : L".");
        return error;
    }
    wprintf(L"Stored %ls = %ls (%ls).\n", setting->name, SettingValueText(*setting, value).c_str(),
            StoredTypeName(setting->reading));
    return NO_ERROR;
}

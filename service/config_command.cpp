/*
 * Shows, changes and removes the stored settings from the command line. Table rows of type
 * StoredSetting drive both directions: a row's reading decides how a value is fetched, compared,
 * printed and written. Showing takes the settings through three stages, as stored, with defaults
 * and fitted to the machine, and compares the stages to tell where a value came from. Setting one
 * runs its checks before the write, so a refusal leaves the registry as it was. Machine settings
 * and profile settings share the same row code and differ in the key their store is opened on.
 */
#include "service/config_command.h"

#include <cstdio>
#include <string>

#include "common/diag_text.h"
#include "common/engine_settings.h"
#include "common/product.h"
#include "common/status_text.h"
#include "common/stored_settings.h"
#include "common/win32/processor_topology.h"
#include "common/win32/profile_store.h"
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
    // Both kinds are stored as a DWORD, which is fetched into a variable of its own because the
    // number in SettingValue also has to hold a 64-bit mask.
    case SettingReading::Number: {
        DWORD number = 0;
        const bool found = store.QueryDword(setting.name, number);
        value.number = number;
        return found;
    }
    case SettingReading::Mask:
        // The mask has a reader of its own that takes no value name; the key the store was opened
        // on decides whether it is the machine's mask or a profile's.
        return store.ReadAffinityMask(value.number);
    case SettingReading::Text:
    case SettingReading::Groups:
        return store.ReadString(setting.name, value.text);
    }
    return false;
}

// The value in effect for one row, from the settings after defaults and
// fitting; the log's cap from its own reader.
SettingValue InEffect(CSettingsStore& store, const StoredSetting& setting, const EngineSettings& effective)
{
    // Copied into a string so that the comparisons below go by characters; two plain pointers
    // would be compared by address.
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
    if (name == kGroupAffinityValueName)
        return {0, GroupAffinitiesText(effective.prioritizedGroups)};
    // Whatever row was not named above ends here, so a row added to the machine's table needs a
    // branch of its own, or it would be shown with the log's cap as its value.
    return {ReadLogFileMaxBytes(store), {}};
}

// A flag is on for any value but 0.
bool Same(const StoredSetting& setting, const SettingValue& a, const SettingValue& b)
{
    // A stored 5 and an effective 1 are the same flag, though their numbers differ; comparing the
    // numbers would report the stored value as replaced.
    if (setting.reading == SettingReading::Flag)
        return (a.number != 0) == (b.number != 0);
    return a == b;
}

} // namespace

namespace {

// One row: how it is stored, the value in effect and where that came from.
// `label` is the name the row is shown under.
void ShowRow(CSettingsStore& store, const StoredSetting& setting, const std::wstring& label, const SettingValue& now,
             const SettingValue& beforeFitting, const wchar_t* unusableMask)
{
    DWORD type = REG_NONE;
    SettingValue value;
    // Presence and readability are asked separately, so that a value stored under a type the
    // reader cannot use is shown with that type instead of as absent.
    const bool present = store.QueryType(setting.name, type);
    const bool readable = present && ReadStored(store, setting, value);

    wprintf(L"%ls (%ls)\n", label.c_str(), StoredTypeName(setting.reading));
    if (!present)
        wprintf(L"  stored:    (absent)\n");
    else if (!readable)
        wprintf(L"  stored:    as %ls, which cannot be read as %ls: counts as absent\n", RegistryTypeName(type).c_str(),
                StoredTypeName(setting.reading));
    else
        wprintf(L"  stored:    %ls%ls\n", SettingValueText(setting, value).c_str(),
                type == RegistryType(setting.reading) ? L"" : (L", as " + RegistryTypeName(type)).c_str());

    // The order of these tests decides the answer. The final value is compared first, then the one
    // before fitting: if fitting cuts a stored mask 0xFF to 0x0F, the first test fails, the second
    // matches and the row says fitted. A number other than 0 that lies below the row's minimum
    // counts as raised only when the minimum is what is in effect. A readable value that passes
    // none of the tests was replaced by a default, and an absent or unreadable one keeps the text
    // set here.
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
    // Only a mask row prints this reason, so a caller may pass it along with other rows. The
    // origin is left out because no mask is in effect.
    if (setting.reading == SettingReading::Mask && unusableMask) {
        wprintf(L"  in effect: %ls\n", unusableMask);
        return;
    }
    wprintf(L"  in effect: %ls\n  from:      %ls\n", SettingValueText(setting, now).c_str(), from);
}

// A profile's value in effect; its absent mask and count are the main ones.
SettingValue ProfileInEffect(const StoredSetting& setting, const ProfileSettings& profile)
{
    // Covers the rows of a profile's table. As in InEffect, the last return takes whatever was not
    // named, here the keepOthersOff flag, so a new profile row needs its own branch.
    const std::wstring name = setting.name;
    if (name == kInclusionsValueName)
        return {0, profile.inclusions};
    if (name == kExclusionsValueName)
        return {0, profile.exclusions};
    if (name == kAffinityValueName)
        return {profile.prioritizedAffinity, {}};
    if (name == kThreadCountValueName)
        return {profile.threadCount, {}};
    return {profile.keepOthersOff, {}};
}

// Both settings objects must hold the same profiles in the same order, because one index is used
// for the two lists: the fitted profile gives the value in effect, and its counterpart with
// defaults only tells whether fitting changed it.
void ShowProfiles(HKEY root, const EngineSettings& withDefaults, const EngineSettings& effective,
                  std::uint64_t activeMask)
{
    if (effective.profiles.empty())
        return;
    wprintf(L"\nProfiles, in the order they are tried: the first whose patterns match a program governs it, and "
            L"a program that none matches is governed by the settings above.\n");
    for (std::size_t i = 0; i < effective.profiles.size(); ++i) {
        const ProfileSettings& profile = effective.profiles[i];
        const std::wstring key = ProfileKeyPath(profile.name);
        // A store opened on the profile's own key lets ShowRow read it exactly as it reads the
        // machine's settings.
        CSettingsStore store(root, key);
        wprintf(L"\n");
        wchar_t unusable[160];
        swprintf(unusable, std::size(unusable),
                 L"none: it names no processor of this machine (active mask 0x%016llx), so the profile is not "
                 L"applied",
                 static_cast<unsigned long long>(activeMask));
        // Tested by overlap: a mask 0x30 on a machine with active mask 0x0F shares no bit with it
        // and is unusable, while 0x18 shares 0x08 and is usable.
        const bool maskUnusable = (profile.prioritizedAffinity & activeMask) == 0;
        for (const StoredSetting& setting : ProfileStoredSettings())
            ShowRow(store, setting, key + L"\\" + setting.name, ProfileInEffect(setting, profile),
                    ProfileInEffect(setting, withDefaults.profiles[i]), maskUnusable ? unusable : nullptr);
    }
}

} // namespace

DWORD ShowConfig()
{
    // On a machine with several processor groups these figures describe a single group, which is
    // why the groups are queried separately further down.
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    // All three stages are kept. The last gives the values in effect, and the middle one lets
    // ShowRow tell a value changed by fitting from one replaced by a default.
    const EngineSettings stored = ReadEngineSettings(store);
    const EngineSettings withDefaults = WithDefaults(stored, info.dwNumberOfProcessors);
    const EngineSettings effective = FittedToMachine(withDefaults, info.dwActiveProcessorMask);
    wchar_t unusable[160];
    swprintf(unusable, std::size(unusable),
             L"none: it names no processor of this machine (active mask 0x%016llx), so the service does not begin",
             static_cast<unsigned long long>(info.dwActiveProcessorMask));
    // Judged on the fitted mask, after defaults, so an absent mask is not reported as unusable
    // merely for being absent.
    const bool maskUnusable = (effective.prioritizedAffinity & info.dwActiveProcessorMask) == 0;

    wprintf(L"Settings under HKEY_LOCAL_MACHINE\\%ls, as the service reads them at its start:\n\n", kSettingsKeyPath);
    // InEffect is called once for each stage, so the two values handed to ShowRow differ only
    // where fitting changed something.
    for (const StoredSetting& setting : MachineSettings())
        ShowRow(store, setting, setting.name, InEffect(store, setting, effective),
                InEffect(store, setting, withDefaults),
                maskUnusable && std::wstring(setting.name) == kAffinityValueName ? unusable : nullptr);
    // On a machine of several groups: its groups, and the prioritized
    // processors over them.
    if (const TopologyResult machine = QueryProcessorTopology();
        machine.ok && machine.topology.groupMasks.size() > 1)
        wprintf(L"\n%ls\n%ls\n", MachineGroupsText(machine.topology.groupMasks).c_str(),
                PrioritizedByGroupText(PrioritizedSelection(effective), machine.topology.groupMasks).c_str());
    ShowProfiles(HKEY_LOCAL_MACHINE, withDefaults, effective, info.dwActiveProcessorMask);
    return NO_ERROR;
}

namespace {

// Checks the text against the row and stores it under `store`'s key;
// `label` names the value in what is printed.
DWORD StoreSetting(CSettingsStore& store, const StoredSetting& setting, const std::wstring& label, const wchar_t* text)
{
    // An empty reason means the text was accepted and the value is filled in. Missing text gets a
    // reason here too, so the code below can rely on text not being null.
    SettingValue value;
    const std::wstring reason = text ? ParseSettingValue(setting, text, value) : L"a value is needed";
    if (!reason.empty()) {
        wprintf(L"Refused %ls %ls: %ls. Nothing was stored.\n", label.c_str(), text ? text : L"", reason.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    // One shared processor is enough, and the mask is stored as given, not cut down: with active
    // mask 0x0F, 0x13 overlaps in 0x03 and is stored as 0x13. A mask of 0 overlaps nothing and
    // would be refused here.
    if (setting.reading == SettingReading::Mask) {
        SYSTEM_INFO info = {};
        GetSystemInfo(&info);
        if ((value.number & info.dwActiveProcessorMask) == 0) {
            wprintf(L"Refused %ls %ls: it names no processor of this machine (active mask 0x%016llx). Nothing was "
                    L"stored.\n",
                    label.c_str(), text, static_cast<unsigned long long>(info.dwActiveProcessorMask));
            return ERROR_INVALID_PARAMETER;
        }
    }

    // ParseSettingValue yields these groups as text, so they are parsed again into a list that can
    // be held against the machine. When the topology cannot be queried, this check is skipped and
    // the text is stored.
    if (setting.reading == SettingReading::Groups) {
        std::vector<GroupAffinity> selection;
        ParseGroupAffinities(value.text, selection);
        const TopologyResult machine = QueryProcessorTopology();
        if (machine.ok && FittedToGroups(selection, machine.topology.groupMasks).empty()) {
            wprintf(L"Refused %ls %ls: it names no processor of this machine (%ls). Nothing was stored.\n",
                    label.c_str(), text, GroupAffinitiesText(WholeMachine(machine.topology.groupMasks)).c_str());
            return ERROR_INVALID_PARAMETER;
        }
    }

    // Stays false until a writer reports success. Each reading has the writer for its own registry
    // type, the counterpart of the reader in ReadStored.
    bool stored = false;
    switch (setting.reading) {
    case SettingReading::Flag: stored = store.WriteBool(setting.name, value.number != 0); break;
    case SettingReading::Number: stored = store.WriteDword(setting.name, static_cast<DWORD>(value.number)); break;
    case SettingReading::Mask: stored = store.WriteAffinityMask(value.number); break;
    case SettingReading::Text:
    case SettingReading::Groups: stored = store.WriteString(setting.name, value.text); break;
    }
    if (!stored) {
        // Taken before printing, since wprintf may change the thread's last error. The same code
        // is returned to the caller.
        const DWORD error = GetLastError();
        wprintf(L"Could not store %ls w/err 0x%08lx%ls\n", label.c_str(), error,
                error == ERROR_ACCESS_DENIED ? L": run it as an administrator." : L".");
        return error;
    }
    // Prints the parsed value rather than the typed text, so the user sees how the input was
    // understood.
    wprintf(L"Stored %ls = %ls (%ls).\n", label.c_str(), SettingValueText(setting, value).c_str(),
            StoredTypeName(setting.reading));
    return NO_ERROR;
}

// Joins the names for the messages; the separator is left out while the result is still empty, so
// two rows A and B give "A, B".
std::wstring RowNames(std::span<const StoredSetting> rows)
{
    std::wstring names;
    for (const StoredSetting& row : rows)
        names += (names.empty() ? L"" : L", ") + std::wstring(row.name);
    return names;
}

// -set Profiles\NAME\SETTING VALUE: the profile's key is made when missing.
DWORD SetProfileSetting(const std::wstring& profile, const std::wstring& valueName, const wchar_t* text)
{
    // The name becomes part of a registry path, so it is checked before a path is built from it. A
    // refused name is printed with its control characters escaped.
    if (const std::wstring reason = CheckProfileName(profile); !reason.empty()) {
        wprintf(L"Refused the profile name \"%ls\": %ls. Nothing was stored.\n", EscapeControls(profile).c_str(),
                reason.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    const StoredSetting* setting = FindProfileSetting(valueName);
    if (!setting) {
        wprintf(L"Unknown setting %ls of a profile; a profile's settings are %ls.\n", valueName.c_str(),
                RowNames(ProfileStoredSettings()).c_str());
        return ERROR_INVALID_PARAMETER;
    }
    // Takes the setting's name from the table row, so messages show the table's spelling whatever
    // was typed.
    const std::wstring label = ProfileKeyPath(profile) + L"\\" + setting->name;
    // A profile that can match no program is refused as the profiles dialog
    // refuses it.
    if (std::wstring(setting->name) == kInclusionsValueName && text) {
        // Only the inclusions get this further check, on the new text together with the profile's
        // name. Missing text skips it and is refused in StoreSetting.
        if (const std::wstring reason = CheckProfile({profile, text}); !reason.empty()) {
            wprintf(L"Refused %ls %ls: %ls. Nothing was stored.\n", label.c_str(), text, reason.c_str());
            return ERROR_INVALID_PARAMETER;
        }
    }
    CSettingsStore store(HKEY_LOCAL_MACHINE, ProfileKeyPath(profile));
    return StoreSetting(store, *setting, label, text);
}

} // namespace

DWORD SetSetting(const wchar_t* name, const wchar_t* text)
{
    // The profile form is tried first; a name that does not split into profile and setting is
    // looked up in the machine's table. A missing name skips both lookups and ends in the list of
    // valid names.
    std::wstring profile, valueName;
    if (name && SplitProfileValueName(name, profile, valueName))
        return SetProfileSetting(profile, valueName, text);
    const StoredSetting* setting = name ? FindStoredSetting(name) : nullptr;
    if (!setting) {
        wprintf(L"Unknown setting %ls; the settings are %ls.\n", name ? name : L"(none)",
                RowNames(MachineSettings()).c_str());
        wprintf(L"A profile's are %ls\\NAME\\ and one of %ls.\n", kProfilesKeyName,
                RowNames(ProfileStoredSettings()).c_str());
        return ERROR_INVALID_PARAMETER;
    }
    CSettingsStore store(HKEY_LOCAL_MACHINE);
    return StoreSetting(store, *setting, setting->name, text);
}

DWORD RemoveProfileCommand(const wchar_t* name)
{
    // Read before the removal, so that the messages for a missing or unknown name can list the
    // profiles there are.
    const std::vector<ProfileSettings> profiles = ReadProfiles(HKEY_LOCAL_MACHINE);
    std::wstring names;
    for (const ProfileSettings& profile : profiles)
        names += (names.empty() ? L"" : L", ") + profile.name;
    if (!name) {
        wprintf(L"Name the profile to remove; the profiles are %ls.\n", names.empty() ? L"(none)" : names.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    // The status comes back directly, not through the last error. Not found is handled apart from
    // other failures because it calls for the list of names, not for advice about rights.
    const LSTATUS status = RemoveProfile(HKEY_LOCAL_MACHINE, name);
    if (status == ERROR_FILE_NOT_FOUND) {
        wprintf(L"There is no profile %ls; the profiles are %ls. Nothing was removed.\n",
                EscapeControls(name).c_str(), names.empty() ? L"(none)" : names.c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    if (status != ERROR_SUCCESS) {
        wprintf(L"Could not remove profile %ls w/err 0x%08lx%ls\n", name, static_cast<unsigned long>(status),
                status == ERROR_ACCESS_DENIED ? L": run it as an administrator." : L".");
        return static_cast<DWORD>(status);
    }
    wprintf(L"Removed profile %ls; a running service lets its threads go within two refresh periods.\n", name);
    return NO_ERROR;
}

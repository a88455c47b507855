/*
 * Compares the registry type of each stored setting with the type its reader expects and words a
 * warning where they differ. The tables of machine and profile settings drive the loop; for a
 * mismatch the setting's own reader is run, so the warning can show what the engine will make of
 * the bytes. Group lists of the right type are also parsed, since their text can still be
 * unusable. Each warning goes to the trace and to the caller's callback.
 */
#include "service/setting_types.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/group_affinity.h"
#include "common/win32/profile_store.h"

namespace {

// What the setting's own reader made of the bytes; false when it could not
// read them (too long, or no data) and the setting counts as absent.
bool ReadAsDesigned(CSettingsStore& settings, const StoredSetting& setting, std::wstring& value)
{
    switch (setting.reading) {
    case SettingReading::Flag:
    case SettingReading::Number: {
        DWORD number = 0;
        if (!settings.QueryDword(setting.name, number))
            return false;
        value = std::to_wstring(number);
        // A text "0" stored under a flag shows why this is spelled out: its first character is 48,
        // so the warning says "48 (on)".
        if (setting.reading == SettingReading::Flag)
            value += number != 0 ? L" (on)" : L" (off)";
        return true;
    }
    case SettingReading::Mask: {
        std::uint64_t mask = 0;
        // This call takes no name, so a table row with the Mask reading must be the very setting
        // it reads.
        if (!settings.ReadAffinityMask(mask))
            return false;
        // The longest text is "0x", 16 hex digits and the terminator, 19 characters in all.
        wchar_t text[24];
        swprintf(text, std::size(text), L"0x%llx", static_cast<unsigned long long>(mask));
        value = text;
        return true;
    }
    case SettingReading::Text:
    case SettingReading::Groups:
        if (!settings.ReadString(setting.name, value))
            return false;
        value = L"the text \"" + EscapeControls(value) + L"\"";
        return true;
    }
    // Reached only by a value outside the enumeration; the caller then words the setting as
    // absent.
    return false;
}

} // namespace

DWORD RegistryType(SettingReading reading)
{
    switch (reading) {
    case SettingReading::Flag:
    case SettingReading::Number:
        return REG_DWORD;
    case SettingReading::Mask:
        return REG_QWORD;
    case SettingReading::Text:
    case SettingReading::Groups:
        return REG_SZ;
    }
    return REG_NONE;
}

std::wstring RegistryTypeName(DWORD type)
{
    // The index is the type's number in the Windows headers, from REG_NONE at 0 to REG_QWORD at
    // 11, so the order must not change. A type of 12 is past the end and becomes "type 12".
    static constexpr const wchar_t* kNames[] = {
        L"REG_NONE",          L"REG_SZ",        L"REG_EXPAND_SZ",           L"REG_BINARY",
        L"REG_DWORD",         L"REG_DWORD_BIG_ENDIAN", L"REG_LINK",          L"REG_MULTI_SZ",
        L"REG_RESOURCE_LIST", L"REG_FULL_RESOURCE_DESCRIPTOR", L"REG_RESOURCE_REQUIREMENTS_LIST", L"REG_QWORD",
    };
    if (type < std::size(kNames))
        return kNames[type];
    return L"type " + std::to_wstring(type);
}

namespace {

// Text of the right type that its reader still cannot take.
void WarnAboutContent(CSettingsStore& settings, const StoredSetting& setting, const std::wstring& prefix,
                      const std::function<void(const std::wstring&)>& alsoTell)
{
    std::wstring stored;
    std::vector<GroupAffinity> selection;
    if (setting.reading != SettingReading::Groups || !settings.ReadString(setting.name, stored))
        return;
    // The parser returns the reason for a failure and empty text for success. The parsed pairs are
    // not used here.
    const std::wstring reason = ParseGroupAffinities(stored, selection);
    if (reason.empty())
        return;
    const std::wstring text = L"Setting \"" + prefix + setting.name + L"\" holds \"" + EscapeControls(stored) +
                              L"\", not a list of GROUP:MASK pairs (" + reason + L"); it counts as absent";
    DebugPrint(L"WARNING: %ls", text.c_str());
    alsoTell(text);
}

void WarnAboutTypes(CSettingsStore& settings, std::span<const StoredSetting> rows, const std::wstring& prefix,
                    const std::function<void(const std::wstring&)>& alsoTell)
{
    for (const StoredSetting& setting : rows) {
        DWORD type = REG_NONE;
        // An absent value is normal and gets no warning.
        if (!settings.QueryType(setting.name, type))
            continue;
        if (type == RegistryType(setting.reading)) {
            // Content is checked only when the type is right, so a setting gets at most one
            // warning per pass.
            WarnAboutContent(settings, setting, prefix, alsoTell);
            continue;
        }
        // A mask of 32 bits is read whole: nothing is lost.
        if (setting.reading == SettingReading::Mask && type == REG_DWORD)
            continue;
        std::wstring text = L"Setting \"" + prefix + setting.name + L"\" is stored as " + RegistryTypeName(type) +
                            L", not " + StoredTypeName(setting.reading);
        std::wstring value;
        if (ReadAsDesigned(settings, setting, value))
            text += L"; its bytes are read as " + value;
        else
            text += L"; its data cannot be read that way, so it counts as absent";
        DebugPrint(L"WARNING: %ls", text.c_str());
        alsoTell(text);
    }
}

} // namespace

void WarnAboutStoredTypes(CSettingsStore& settings, const std::function<void(const std::wstring&)>& alsoTell)
{
    WarnAboutTypes(settings, MachineSettings(), L"", alsoTell);
    for (const ProfileSettings& profile : ReadProfiles(settings.Root())) {
        // Each profile has its values under its own key, so it needs a store of its own. The same
        // path goes before the setting's name in the warning, which tells equal names in different
        // profiles apart.
        CSettingsStore values(settings.Root(), ProfileKeyPath(profile.name));
        WarnAboutTypes(values, ProfileStoredSettings(), ProfileKeyPath(profile.name) + L"\\", alsoTell);
    }
}

/*
 * Two constant tables describe the settings, and the functions after them find a row by name, give
 * its registry type, check typed input against it and turn a value back into text. The row steers
 * the rest: its reading picks the branch in StoredTypeName, ParseSettingValue and
 * SettingValueText, so a new reading needs a case in all three. A profile value's full name is
 * first cut by SplitProfileValueName, whose value part is the kind of name FindProfileSetting
 * takes. Nothing here reads or writes the registry.
 */
#include "common/stored_settings.h"

#include <cstdio>

#include "common/engine_settings.h"
#include "common/group_affinity.h"
#include "common/hex_digit.h"
#include "common/product.h"
#include "common/wide_format.h"

namespace {
// Only Number rows use the two limits. A Number row that leaves them out would get 0 and 0, and
// ParseSettingValue would then accept nothing but 0.
constexpr StoredSetting kMachineSettings[] = {
    {kEnableDlmValueName, SettingReading::Flag, L"off"},
    {kAffinityValueName, SettingReading::Mask, L"the lower half of the logical processors"},
    {kThreadCountValueName, SettingReading::Number, L"half the logical processors", 1, 65535},
    {kRefreshRateValueName, SettingReading::Number, L"500", kMinRefreshRate, kMaxRefreshRate},
    {kApplyNumaFixValueName, SettingReading::Flag, L"off"},
    {kInclusionsValueName, SettingReading::Text, L"`*` when `Exclusions` is empty too"},
    {kExclusionsValueName, SettingReading::Text, L"empty"},
    {kLogFileMaxBytesValueName, SettingReading::Number, L"4194304", 4096, 0xFFFFFFFF},
    {kOverrideThreadMasksValueName, SettingReading::Flag, L"off"},
    {kOpenEveryThreadValueName, SettingReading::Flag, L"off"},
    {kGroupAffinityValueName, SettingReading::Groups, L"absent: `PriotizedAffinity`"},
};
// Under Profiles\<name>: absent values are the main settings'.
constexpr StoredSetting kProfileSettings[] = {
    {kInclusionsValueName, SettingReading::Text, L"empty: the profile matches no process"},
    {kExclusionsValueName, SettingReading::Text, L"empty"},
    {kAffinityValueName, SettingReading::Mask, L"the main `PriotizedAffinity`"},
    {kThreadCountValueName, SettingReading::Number, L"the main `ThreadCount`", 1, 65535},
    {kKeepOthersOffValueName, SettingReading::Flag, L"off"},
};

const StoredSetting* FindIn(std::span<const StoredSetting> rows, std::wstring_view name)
{
    // The loop must bind by reference: the address returned is that of the table's own row, which
    // lasts as long as the program, while a copy would be gone on return.
    for (const StoredSetting& setting : rows)
        if (EqualsIgnoringAsciiCase(name, setting.name))
            return &setting;
    return nullptr;
}

} // namespace

std::span<const StoredSetting> MachineSettings() { return kMachineSettings; }

std::span<const StoredSetting> ProfileStoredSettings() { return kProfileSettings; }

const wchar_t* StoredTypeName(SettingReading reading)
{
    switch (reading) {
    case SettingReading::Flag:
    case SettingReading::Number:
        return L"REG_DWORD";
    case SettingReading::Mask:
        return L"REG_QWORD";
    case SettingReading::Text:
    case SettingReading::Groups:
        return L"REG_SZ";
    }
    // Reached only by a value outside the enumeration, as each named reading returns above.
    return L"REG_NONE";
}

const StoredSetting* FindStoredSetting(std::wstring_view name) { return FindIn(kMachineSettings, name); }

// Some names, such as kThreadCountValueName, are in both tables with different defaults, so the
// caller has to pick the lookup that fits the key.
const StoredSetting* FindProfileSetting(std::wstring_view name) { return FindIn(kProfileSettings, name); }

bool SplitProfileValueName(std::wstring_view name, std::wstring& profile, std::wstring& value)
{
    const std::wstring_view prefix = kProfilesKeyName;
    // The length test comes first, so that the character after the prefix exists when it is
    // compared with a backslash.
    if (name.size() <= prefix.size() + 1 || !EqualsIgnoringAsciiCase(name.substr(0, prefix.size()), prefix) ||
        name[prefix.size()] != L'\\')
        return false;
    name.remove_prefix(prefix.size() + 1);
    // The last backslash divides the rest, so a profile name may itself contain backslashes:
    // "Game\ThreadCount" splits at index 4, and "A\B\ThreadCount" gives the profile "A\B". With no
    // second backslash there is no value name.
    const std::size_t last = name.rfind(L'\\');
    if (last == std::wstring_view::npos)
        return false;
    profile.assign(name.substr(0, last));
    value.assign(name.substr(last + 1));
    return true;
}

std::wstring ParseSettingValue(const StoredSetting& setting, std::wstring_view input, SettingValue& value)
{
    std::uint64_t number = 0;
    switch (setting.reading) {
    case SettingReading::Flag:
        if (input != L"0" && input != L"1")
            return L"a flag is 0 (off) or 1 (on)";
        value = {input == L"1" ? 1u : 0u, {}};
        return {};
    case SettingReading::Number:
        // The number is held in 64 bits and the limits in 32, so 4294967296 is refused as too
        // large instead of wrapping to 0. Both limits are themselves accepted.
        if (!ParseDecimal(input, number) || number < setting.minimum || number > setting.maximum)
            return Format(L"a whole number from %llu to %llu, in decimal digits", setting.minimum, setting.maximum);
        value = {number, {}};
        return {};
    case SettingReading::Mask:
        if (!ParseHexMask(input, number))
            return L"a mask of 1 to 16 hexadecimal digits, with or without 0x (bit n = logical processor n)";
        if (number == 0)
            return L"a mask names at least one processor";
        value = {number, {}};
        return {};
    case SettingReading::Text:
        // Empty text passes, since the loop then has nothing to refuse.
        for (wchar_t c : input)
            if (c < L' ' || c == 0x7F)
                return L"a pattern list has no control characters";
        value = {0, std::wstring(input)};
        return {};
    case SettingReading::Groups: {
        std::vector<GroupAffinity> selection;
        if (std::wstring reason = ParseGroupAffinities(input, selection); !reason.empty())
            return L"a list of GROUP:MASK pairs separated by ';' (\"0:ff;1:ff\"): " + reason;
        if (selection.empty())
            return L"a list of GROUP:MASK pairs names at least one processor";
        // The text kept is written anew from the parsed selection, so it need not match the input
        // letter for letter.
        value = {0, GroupAffinitiesText(selection)};
        return {};
    }
    }
    return L"a setting of an unknown kind";
}

std::wstring SettingValueText(const StoredSetting& setting, const SettingValue& value)
{
    switch (setting.reading) {
    case SettingReading::Flag:
        // Any number but 0 counts as on, so a stored 5 shows as "5 (on)".
        return Format(value.number != 0 ? L"%llu (on)" : L"%llu (off)", value.number);
    case SettingReading::Number:
        return Format(L"%llu", value.number);
    case SettingReading::Mask:
        return Format(L"0x%016llx", value.number);
    case SettingReading::Text:
    case SettingReading::Groups:
        break;
    }
    std::wstring text = L"\"";
    // Backslashes are escaped too, which keeps the output unambiguous: a tab prints as \x09, while
    // the four typed characters \x09 print as \\x09.
    for (wchar_t c : value.text) {
        if (c == L'"' || c == L'\\')
            text += {L'\\', c};
        else if (c < L' ' || c == 0x7F)
            text += Format(L"\\x%02llx", static_cast<unsigned long long>(c));
        else
            text += c;
    }
    return text + L"\"";
}

/*
 * Turns stored settings into usable ones, describes how two sets of them differ, and checks and
 * orders profiles. WithDefaults has to come before FittedToMachine: in the other order the
 * filled-in masks would not be cut to the active processors. SettingsChanges pairs profiles
 * through EqualsIgnoringAsciiCase, which folds letters just as SortProfilesByName does, so names
 * that compare equal also sort as equal. CheckProfile begins with CheckProfileName, and both
 * return a reason that is empty when the profile is acceptable. No state is kept between calls.
 */
#include "common/engine_settings.h"

#include <algorithm>
#include <cwchar>

#include "common/product.h"

namespace {
// Only A to Z change, whatever the locale, so comparisons and sort order do not depend on the
// machine's language.
wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
} // namespace

EngineSettings DefaultEngineSettings(std::uint32_t processors)
{
    const std::uint32_t half = processors / 2;
    EngineSettings defaults;
    defaults.refreshRate = 500;
    defaults.threadCount = half;
    // Shifting a 64-bit value by 64 is undefined, so a half of 64 or more takes the full mask
    // directly. With 8 processors half is 4 and the mask is (1 << 4) - 1 = 0xF.
    defaults.prioritizedAffinity = half >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << half) - 1;
    defaults.inclusions = L"*";
    return defaults;
}

EngineSettings WithDefaults(EngineSettings settings, std::uint32_t processors)
{
    const EngineSettings defaults = DefaultEngineSettings(processors);
    if (settings.refreshRate < kMinRefreshRate)
        settings.refreshRate = defaults.refreshRate;
    if (settings.threadCount == 0)
        settings.threadCount = defaults.threadCount;
    if (settings.prioritizedAffinity == 0)
        settings.prioritizedAffinity = defaults.prioritizedAffinity;
    // When only exclusions are given, the inclusions stay empty and do not become "*".
    if (settings.inclusions.empty() && settings.exclusions.empty())
        settings.inclusions = defaults.inclusions;
    // This runs after the main settings are filled in, so a profile's 0 takes the mask or count in
    // effect and not a 0 still waiting for its default.
    for (ProfileSettings& profile : settings.profiles) {
        if (profile.prioritizedAffinity == 0)
            profile.prioritizedAffinity = settings.prioritizedAffinity;
        if (profile.threadCount == 0)
            profile.threadCount = settings.threadCount;
    }
    return settings;
}

EngineSettings FittedToMachine(EngineSettings settings, std::uint64_t activeMask)
{
    if (settings.refreshRate > kMaxRefreshRate)
        settings.refreshRate = kMaxRefreshRate;
    // With active processors 0x0F, a mask of 0x3C becomes 0x0C. A mask of 0xF0 shares no bit with
    // them and is kept, because a 0 would read as an absent mask.
    if (const std::uint64_t usable = settings.prioritizedAffinity & activeMask; usable != 0)
        settings.prioritizedAffinity = usable;
    for (ProfileSettings& profile : settings.profiles)
        if (const std::uint64_t usable = profile.prioritizedAffinity & activeMask; usable != 0)
            profile.prioritizedAffinity = usable;
    return settings;
}

std::wstring SettingsChanges(const EngineSettings& before, const EngineSettings& after)
{
    std::wstring text;
    // Values are compared in their printed form. An equal pair adds nothing, and the separator is
    // written only once the text holds an earlier entry.
    const auto add = [&text](const wchar_t* name, const std::wstring& from, const std::wstring& to) {
        if (from == to)
            return;
        text += (text.empty() ? L"" : L", ") + std::wstring(name) + L" " + from + L" -> " + to;
    };
    const auto flag = [](bool on) { return std::wstring(on ? L"on" : L"off"); };
    const auto mask = [](std::uint64_t value) {
        // Sixteen digits and the terminator.
        wchar_t digits[17];
        std::swprintf(digits, std::size(digits), L"%016llX", static_cast<unsigned long long>(value));
        return std::wstring(digits);
    };
    const auto quoted = [](const std::wstring& value) { return L"\"" + value + L"\""; };
    add(kEnableDlmValueName, flag(before.enableDLM), flag(after.enableDLM));
    add(kAffinityValueName, mask(before.prioritizedAffinity), mask(after.prioritizedAffinity));
    add(kThreadCountValueName, std::to_wstring(before.threadCount), std::to_wstring(after.threadCount));
    add(kRefreshRateValueName, std::to_wstring(before.refreshRate), std::to_wstring(after.refreshRate));
    add(kApplyNumaFixValueName, flag(before.applyNumaFix), flag(after.applyNumaFix));
    add(kInclusionsValueName, quoted(before.inclusions), quoted(after.inclusions));
    add(kExclusionsValueName, quoted(before.exclusions), quoted(after.exclusions));
    add(kOverrideThreadMasksValueName, flag(before.overrideThreadMasks), flag(after.overrideThreadMasks));
    add(kOpenEveryThreadValueName, flag(before.openEveryThread), flag(after.openEveryThread));
    // GroupAffinitiesText sorts by group, so the same selection listed in another order does not
    // count as a change.
    add(kGroupAffinityValueName, quoted(GroupAffinitiesText(before.prioritizedGroups)),
        quoted(GroupAffinitiesText(after.prioritizedGroups)));
    // Profiles by name: each one added, removed or with values changed.
    const auto find = [](const std::vector<ProfileSettings>& profiles, const std::wstring& name) {
        const auto it = std::find_if(profiles.begin(), profiles.end(),
                                     [&](const ProfileSettings& p) { return EqualsIgnoringAsciiCase(p.name, name); });
        // The result points into the vector passed in, which must outlive its use; before and
        // after both last for the whole call.
        return it == profiles.end() ? nullptr : &*it;
    };
    // Removed profiles are found by walking the old list, added and changed ones by walking the
    // new list. A profile given a different name therefore shows as one removed and one added.
    for (const ProfileSettings& old : before.profiles)
        if (!find(after.profiles, old.name))
            text += (text.empty() ? L"" : L", ") + std::wstring(L"profile ") + old.name + L" removed";
    for (const ProfileSettings& now : after.profiles) {
        const ProfileSettings* old = find(before.profiles, now.name);
        if (!old) {
            text += (text.empty() ? L"" : L", ") + std::wstring(L"profile ") + now.name + L" added";
            continue;
        }
        const std::wstring prefix = std::wstring(kProfilesKeyName) + L"\\" + now.name + L"\\";
        const auto value = [&](const wchar_t* name) { return prefix + name; };
        // value() returns a temporary string. It lives until the end of the full expression, so
        // the pointer from c_str() stays valid while add runs.
        add(value(kInclusionsValueName).c_str(), quoted(old->inclusions), quoted(now.inclusions));
        add(value(kExclusionsValueName).c_str(), quoted(old->exclusions), quoted(now.exclusions));
        add(value(kAffinityValueName).c_str(), mask(old->prioritizedAffinity), mask(now.prioritizedAffinity));
        add(value(kThreadCountValueName).c_str(), std::to_wstring(old->threadCount), std::to_wstring(now.threadCount));
        add(value(kKeepOthersOffValueName).c_str(), flag(old->keepOthersOff), flag(now.keepOthersOff));
    }
    return text;
}

bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b)
{
    // Equal lengths let one index walk both views without running past either.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

void SortProfilesByName(std::vector<ProfileSettings>& profiles)
{
    // Profiles with equal names keep their relative order. A name sorts before a longer one that
    // begins with it: "Game" before "game2".
    std::stable_sort(profiles.begin(), profiles.end(), [](const ProfileSettings& a, const ProfileSettings& b) {
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                            [](wchar_t x, wchar_t y) { return AsciiLower(x) < AsciiLower(y); });
    });
}

std::wstring CheckProfileName(std::wstring_view name)
{
    if (name.empty())
        return L"a profile needs a name";
    if (name.size() > kMaxProfileNameLength)
        return L"a profile's name has at most 64 characters";
    // A backslash separates keys in a registry path, so a name holding one would denote a nested
    // key.
    for (wchar_t c : name)
        if (c == L'\\' || c < L' ' || c == 0x7F)
            return L"a profile's name has no backslash and no control characters";
    return {};
}

std::wstring CheckProfile(const ProfileSettings& profile)
{
    if (std::wstring reason = CheckProfileName(profile.name); !reason.empty())
        return reason;
    // An empty list and one made only of separators, such as ";;", both end here.
    if (profile.inclusions.find_first_not_of(L';') == std::wstring::npos)
        return L"the inclusion list holds no pattern: the profile would match no program";
    for (const std::wstring* list : {&profile.inclusions, &profile.exclusions})
        for (wchar_t c : *list)
            if (c < L' ' || c == 0x7F)
                return L"a pattern list has no control characters";
    return {};
}

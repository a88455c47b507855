#include "tray/logic/profile_fields.h"

#include <algorithm>

#include "common/cpu_presets.h"
#include "common/topology_text.h"
#include "tray/logic/affinity_field.h"

namespace {

// Digits only, at most kMaxProfileThreadCount; anything else is no count.
bool ParseThreadCount(const std::wstring& text, std::uint32_t& count)
{
    if (text.empty())
        return false;
    std::uint32_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - L'0');
        if (value > kMaxProfileThreadCount)
            return false;
    }
    count = value;
    return value != 0;
}

ProfileFromFieldsResult Refused(std::wstring reason, ProfileField field)
{
    ProfileFromFieldsResult result;
    result.reason = std::move(reason);
    result.field = field;
    return result;
}

} // namespace

ProfileFields FieldsOfProfile(const ProfileSettings& profile)
{
    ProfileFields fields;
    fields.name = profile.name;
    fields.inclusions = profile.inclusions;
    fields.exclusions = profile.exclusions;
    if (profile.prioritizedAffinity != 0)
        fields.affinity = FormatAffinityMask(profile.prioritizedAffinity);
    if (profile.threadCount != 0)
        fields.threadCount = std::to_wstring(profile.threadCount);
    fields.keepOthersOff = profile.keepOthersOff;
    return fields;
}

ProfileFromFieldsResult ProfileFromFields(const ProfileFields& fields, std::uint64_t activeMask,
                                          const std::vector<ProfileSettings>& others)
{
    ProfileFromFieldsResult result;
    ProfileSettings& profile = result.profile;
    profile.name = fields.name;
    profile.inclusions = fields.inclusions;
    profile.exclusions = fields.exclusions;
    profile.keepOthersOff = fields.keepOthersOff;

    if (std::wstring reason = CheckProfileName(profile.name); !reason.empty())
        return Refused(std::move(reason), ProfileField::Name);
    const auto same = [&](const ProfileSettings& other) { return EqualsIgnoringAsciiCase(other.name, profile.name); };
    if (const auto it = std::find_if(others.begin(), others.end(), same); it != others.end())
        return Refused(L"a profile named \"" + it->name + L"\" exists already", ProfileField::Name);
    if (std::wstring reason = CheckProfile(profile); !reason.empty()) {
        // The name is good: the fault is in the exclusions when the profile
        // passes without them.
        ProfileSettings withoutExclusions = profile;
        withoutExclusions.exclusions.clear();
        const bool inExclusions = CheckProfile(withoutExclusions).empty();
        return Refused(std::move(reason), inExclusions ? ProfileField::Exclusions : ProfileField::Inclusions);
    }

    if (!fields.affinity.empty()) {
        if (ParseAffinityText(fields.affinity, profile.prioritizedAffinity) != HexParseResult::Ok)
            return Refused(L"the CPU affinity must be a hexadecimal number of at most 16 digits, or blank for the "
                           L"main settings' processors",
                           ProfileField::Affinity);
        if ((profile.prioritizedAffinity & activeMask) == 0)
            return Refused(L"the CPU affinity names no processor of this machine", ProfileField::Affinity);
    }
    if (!fields.threadCount.empty() && !ParseThreadCount(fields.threadCount, profile.threadCount))
        return Refused(L"the thread count must be a number from 1 to 65535, or blank for the main settings' count",
                       ProfileField::ThreadCount);
    return result;
}

ProfileRow ProfileRowTexts(const ProfileSettings& profile, const TopologyResult& machine)
{
    ProfileRow row;
    row[0] = profile.name;
    row[1] = profile.exclusions.empty() ? profile.inclusions
                                        : profile.inclusions + L" (exclude: " + profile.exclusions + L")";
    if (profile.prioritizedAffinity == 0)
        row[2] = L"main settings' processors";
    else
        row[2] = machine.ok ? DescribeMask(machine.topology, profile.prioritizedAffinity)
                            : FormatAffinityMask(profile.prioritizedAffinity);
    row[3] = profile.threadCount == 0 ? L"main settings'" : std::to_wstring(profile.threadCount);
    row[4] = profile.keepOthersOff ? L"yes" : L"no";
    return row;
}

std::wstring ProfileMaskWords(std::wstring_view affinityField, const TopologyResult& machine)
{
    if (affinityField.empty())
        return L"Blank: the main settings' processors.";
    std::uint64_t mask = 0;
    if (ParseAffinityText(affinityField, mask) != HexParseResult::Ok)
        return L"This is not a hexadecimal mask.";
    if (machine.ok && (machine.topology.groupMasks.empty() || (mask & machine.topology.groupMasks[0]) == 0))
        return L"This mask names no processor of this machine.";
    return PrioritizedProcessorsText(machine, mask) + L".";
}

/*
 * Turns a topology into five named processor selections, and puts any selection into words. Each
 * builder either fills a preset's groups through Select or leaves them empty and sets why; later
 * steps tell the two cases apart by whether groups is empty. ComputePresets runs the three basic
 * builders first, because the two combined presets are intersections of their results, and adds
 * the cautions last. For the wording, CountSelection gathers the chosen processors, cores and
 * groups once, and the text functions each turn those counts or the selection into one part of the
 * sentence.
 */
#include "common/cpu_presets.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/wide_format.h"

namespace {

// Takes a position in topology.processors, not a bit number within a group; the processor's core
// must already be assigned.
std::uint8_t ClassOf(const CpuTopology& topology, std::uint32_t processor)
{
    return topology.cores[topology.processors[processor].core].efficiencyClass;
}

// The classes among the machine's processors, of every group.
struct ClassRange {
    // The bounds start crossed so that the first processor sets both; without processors they stay
    // at 255 and 0.
    std::uint8_t lowest = 255, highest = 0;
};

ClassRange ClassesOf(const CpuTopology& topology)
{
    ClassRange range;
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p) {
        range.lowest = std::min(range.lowest, ClassOf(topology, p));
        range.highest = std::max(range.highest, ClassOf(topology, p));
    }
    return range;
}

// The preset's processors, in every group and in group 0.
void Select(CpuPreset& preset, std::vector<GroupAffinity> groups)
{
    // Must come before the move on the next line, which takes the content of groups away.
    preset.mask = MaskInGroup(groups, 0);
    preset.groups = std::move(groups);
}

// Only the highest class is taken: with classes 0, 1 and 2, the processors of class 1 are left out
// along with those of class 0.
CpuPreset FastestCores(const CpuTopology& topology, const ClassRange& classes)
{
    CpuPreset preset;
    preset.name = L"Fastest cores";
    if (classes.lowest == classes.highest) {
        preset.why = L"every core is of one efficiency class";
        return preset;
    }
    std::vector<std::uint32_t> fastest;
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p) {
        if (ClassOf(topology, p) == classes.highest)
            fastest.push_back(p);
    }
    Select(preset, SelectionOf(topology, fastest));
    return preset;
}

CpuPreset LargestCache(const CpuTopology& topology)
{
    CpuPreset preset;
    preset.name = L"Largest cache";
    // Many processors point to the same cache, so a set leaves each cache in the comparison once.
    std::set<std::int32_t> present;
    for (const TopologyProcessor& p : topology.processors) {
        if (p.cache >= 0)
            present.insert(p.cache);
    }
    if (present.empty()) {
        preset.why = L"the system reports no cache for these processors";
        return preset;
    }
    if (present.size() == 1) {
        preset.why = L"all these processors share one last-level cache";
        return preset;
    }
    const auto sizeOf = [&](std::int32_t cache) {
        return std::uint64_t{topology.caches[static_cast<std::size_t>(cache)].sizeBytes};
    };
    // Among equally large caches the lowest index is taken, but such a tie is then refused below,
    // as the difference is 0.
    const std::int32_t largest =
        *std::max_element(present.begin(), present.end(), [&](auto a, auto b) { return sizeOf(a) < sizeOf(b); });
    for (std::int32_t other : present) {
        if (other == largest)
            continue;
        const std::uint64_t big = sizeOf(largest), small = sizeOf(other);
        // Both conditions must hold against every other cache. 96 MB against 32 MB passes: 64 MB
        // more and three times the size. 24 MB against 12 MB fails although it is double, because
        // 12 MB extra is under the 16 MB minimum. The subtraction cannot wrap, since big is the
        // maximum.
        if (big - small < kLargestCacheMinExtra || big < kLargestCacheFactor * small) {
            preset.why = Format(L"no last-level cache is much larger than the others (%ls against %ls)",
                                CacheSizeText(big).c_str(), CacheSizeText(small).c_str());
            return preset;
        }
    }
    Select(preset, SelectionOf(topology, topology.caches[static_cast<std::size_t>(largest)].processors));
    return preset;
}

CpuPreset OneThreadPerCore(const CpuTopology& topology)
{
    CpuPreset preset;
    preset.name = L"One thread per core";
    std::vector<std::uint32_t> first;
    bool smt = false;
    for (const TopologyCore& core : topology.cores) {
        smt = smt || core.processors.size() > 1;
        // Relies on cores never being empty and on their processors being in ascending order, both
        // of which AssignCores sees to. Cores with a single thread contribute it too, so they stay
        // in the preset.
        first.push_back(core.processors[0]);
    }
    if (!smt) {
        preset.why = L"no core runs more than one thread";
        return preset;
    }
    Select(preset, SelectionOf(topology, first));
    return preset;
}

// Keeps the processors that both presets chose, group by group: 0x00FF against a one-thread mask
// of 0x5555 leaves 0x0055.
CpuPreset Combined(const wchar_t* name, const CpuPreset& choice, const CpuPreset& oneThread)
{
    CpuPreset preset;
    preset.name = name;
    if (choice.groups.empty() || oneThread.groups.empty()) {
        // When both are unavailable, the reason of the first choice is the one shown.
        preset.why = choice.groups.empty() ? choice.why : oneThread.why;
        return preset;
    }
    std::vector<GroupAffinity> both;
    // A group where the two have nothing in common gets no entry, so an intersection without
    // processors ends as empty groups, which is what marks a preset as unavailable.
    for (const GroupAffinity& part : choice.groups)
        if (const std::uint64_t mask = part.mask & MaskInGroup(oneThread.groups, part.group))
            both.push_back({mask, part.group});
    Select(preset, std::move(both));
    // Only a damaged description puts a core's first thread outside the
    // cores or the cache it shares with its other threads.
    if (preset.groups.empty())
        preset.why = L"none of these processors is the first thread of its core";
    return preset;
}

// Cores and groups are sets because several chosen processors can belong to one core or group,
// which must count once.
struct MaskCounts {
    unsigned processors = 0;
    std::set<std::uint32_t> cores;
    std::set<std::uint16_t> groups;
};

// Walks the machine's processors rather than the bits of the selection, so bits that stand for no
// processor here are not counted.
MaskCounts CountSelection(const CpuTopology& topology, const std::vector<GroupAffinity>& selection)
{
    MaskCounts counts;
    for (const TopologyProcessor& p : topology.processors) {
        if (!IsSelected(p, selection))
            continue;
        ++counts.processors;
        counts.cores.insert(p.core);
        counts.groups.insert(p.group);
    }
    return counts;
}

void AddCaution(const CpuTopology& topology, CpuPreset& preset)
{
    // An unavailable preset already explains itself in why and needs no caution.
    if (preset.groups.empty())
        return;
    const MaskCounts counts = CountSelection(topology, preset.groups);
    // Either shortage is enough for the caution: four processors on one core get it, as do two
    // processors on two cores, while four on two cores do not.
    if (counts.processors >= kPresetMinProcessors && counts.cores.size() >= kPresetMinCores)
        return;
    preset.caution = Format(L"only %u logical processors on %u cores: fewer than %u logical processors or %u "
                            L"cores leave the busiest threads little room",
                            counts.processors, static_cast<unsigned>(counts.cores.size()), kPresetMinProcessors,
                            kPresetMinCores);
}

// ", both threads of each" and the like, said of the chosen cores that run
// more than one thread; empty when there are none.
std::wstring ThreadsText(const CpuTopology& topology, const std::vector<GroupAffinity>& selection,
                         const MaskCounts& counts)
{
    unsigned smtCores = 0;
    bool allWhole = true, allOne = true;
    std::size_t widest = 0;
    for (std::uint32_t c : counts.cores) {
        const TopologyCore& core = topology.cores[c];
        // A core with one thread offers no choice of threads, so it must not influence the
        // wording.
        if (core.processors.size() < 2)
            continue;
        // Ends at 1 or more, since counts.cores holds only cores with a chosen processor.
        unsigned chosen = 0;
        for (std::uint32_t p : core.processors)
            chosen += IsSelected(topology.processors[p], selection);
        ++smtCores;
        widest = std::max(widest, core.processors.size());
        allWhole = allWhole && chosen == core.processors.size();
        allOne = allOne && chosen == 1;
    }
    if (smtCores == 0)
        return {};
    // Tested before allWhole. The two cannot both be true here, because every core looked at has
    // at least two threads.
    if (allOne)
        return L", one thread of each";
    if (!allWhole)
        return L", some with one thread only";
    const std::wstring whole = widest == 2 ? L", both threads of each" : L", all threads of each";
    // The ending is needed when single-thread cores are chosen as well: with 8 two-thread cores
    // and 8 single-thread ones, smtCores is 8 of 16 and the text becomes ", both threads of each
    // that has two".
    return smtCores == counts.cores.size() ? whole : whole + (widest == 2 ? L" that has two" : L" that has more");
}

std::wstring ClassText(const CpuTopology& topology, const MaskCounts& counts)
{
    const ClassRange range = ClassesOf(topology);
    // On a machine with one class the class tells nothing apart, so it goes unmentioned.
    if (range.lowest == range.highest)
        return {};
    std::set<std::uint8_t> classes;
    for (std::uint32_t c : counts.cores)
        classes.insert(topology.cores[c].efficiencyClass);
    if (classes.size() > 1)
        return L" of mixed efficiency classes";
    // Reading the first element needs at least one counted core; DescribeSelection returns earlier
    // when no processor is selected.
    if (*classes.begin() == range.highest)
        return L" of the fastest class";
    if (*classes.begin() == range.lowest)
        return L" of the most efficient class";
    // Reached only with three or more classes on the machine, for example class 1 among 0, 1 and
    // 2.
    return Format(L" of efficiency class %u", unsigned{*classes.begin()});
}

std::wstring CacheText(const CpuTopology& topology, const std::vector<GroupAffinity>& selection)
{
    std::set<std::int32_t> chosen;
    for (const TopologyProcessor& p : topology.processors) {
        if (IsSelected(p, selection) && p.cache >= 0)
            chosen.insert(p.cache);
    }
    // With a single last-level cache in the machine, naming it would not distinguish the
    // selection.
    if (topology.caches.size() < 2 || chosen.empty())
        return {};
    if (chosen.size() == 1)
        return L", all on the " + CacheSizeText(topology.caches[static_cast<std::size_t>(*chosen.begin())].sizeBytes) +
               L" cache";
    return Format(L", across %u last-level caches", static_cast<unsigned>(chosen.size()));
}

} // namespace

std::wstring CacheSizeText(std::uint64_t bytes)
{
    // 1.5 MB is 1572864 bytes, not a whole number of megabytes, and so becomes "1536 KB".
    if (bytes % (1u << 20) == 0)
        return Format(L"%llu MB", static_cast<unsigned long long>(bytes >> 20));
    return Format(L"%llu KB", static_cast<unsigned long long>(bytes >> 10));
}

std::vector<CpuPreset> ComputePresets(const CpuTopology& topology)
{
    std::vector<CpuPreset> presets;
    presets.push_back(FastestCores(topology, ClassesOf(topology)));
    presets.push_back(LargestCache(topology));
    presets.push_back(OneThreadPerCore(topology));
    // The positions 0, 1 and 2 depend on the order of the calls above. Combined returns by value,
    // so its references into presets are finished with before push_back can reallocate.
    presets.push_back(Combined(L"Fastest cores, one thread each", presets[0], presets[2]));
    presets.push_back(Combined(L"Largest cache, one thread per core", presets[1], presets[2]));
    for (CpuPreset& preset : presets)
        AddCaution(topology, preset);
    return presets;
}

std::wstring DescribeMask(const CpuTopology& topology, std::uint64_t mask)
{
    // A bare mask carries no group, so it is taken as group 0.
    return DescribeSelection(topology, {{mask, 0}});
}

std::wstring DescribeSelection(const CpuTopology& topology, const std::vector<GroupAffinity>& selection)
{
    const MaskCounts counts = CountSelection(topology, selection);
    // Besides giving a readable answer, this return keeps ClassText from reading the first element
    // of an empty set.
    if (counts.processors == 0)
        return L"no processor of this machine";
    return Format(L"%u logical processor%ls: %u core%ls", counts.processors, counts.processors == 1 ? L"" : L"s",
                  static_cast<unsigned>(counts.cores.size()), counts.cores.size() == 1 ? L"" : L"s") +
           ClassText(topology, counts) + ThreadsText(topology, selection, counts) + CacheText(topology, selection) +
           (counts.groups.size() > 1 ? Format(L", in %u processor groups", static_cast<unsigned>(counts.groups.size()))
                                     : L"");
}

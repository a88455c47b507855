/*
 * Builds the model of cores, caches, nodes and packages from processor information records.
 * BuildTopology first numbers the active processors group by group and makes an index from group
 * and bit to that number. The three assigning steps read each record's masks through this index,
 * so bits of inactive processors drop out, and they settle overlapping records so that a processor
 * ends up with one core and at most one cache. ReadTopology starts from raw bytes instead, and the
 * last two functions go between processor numbers and group masks.
 */
#include "common/cpu_topology.h"

#include <algorithm>
#include <array>

namespace {

// More groups than Windows makes; bounds what a damaged buffer can ask for.
constexpr std::size_t kMaxGroups = 64;
// Marks an index slot without a processor, and in AssignCaches a processor without a cache record
// or a record without a cache entry.
constexpr std::int32_t kNone = -1;

using ProcessorIndex = std::vector<std::array<std::int32_t, 64>>;

bool Is(const ProcessorRecord& record, ProcessorRelation relation)
{
    return record.relation == static_cast<std::uint32_t>(relation);
}

// The machine's active processors by group.
std::vector<std::uint64_t> MachineGroups(const std::vector<ProcessorRecord>& records)
{
    std::vector<std::uint64_t> groups;
    for (const ProcessorRecord& record : records) {
        // The first group record that has groups decides alone; the core records below are used
        // only when there is none.
        if (!Is(record, ProcessorRelation::Group) || record.groups.empty())
            continue;
        for (std::size_t g = 0; g < record.groups.size() && g < kMaxGroups; ++g)
            groups.push_back(record.groups[g].activeProcessorMask);
        return groups;
    }
    // Without a usable group record, the union of the core masks stands in for the active
    // processors.
    for (const ProcessorRecord& record : records) {
        if (!Is(record, ProcessorRelation::Core))
            continue;
        for (const GroupMask& mask : record.masks) {
            // Checked before the resize below, so that a damaged group number cannot make the
            // vector huge.
            if (mask.group >= kMaxGroups)
                continue;
            // Groups skipped over get a mask of 0: if group 2 comes first, groups 0 and 1 exist
            // without processors until a later mask fills them.
            if (groups.size() <= mask.group)
                groups.resize(mask.group + 1u, 0);
            groups[mask.group] |= mask.mask;
        }
    }
    return groups;
}

// The machine's processors a record lists, ascending.
std::vector<std::uint32_t> ListedProcessors(const ProcessorRecord& record, const ProcessorIndex& index)
{
    std::vector<std::uint32_t> listed;
    for (const GroupMask& mask : record.masks) {
        // A record may name a group the machine's list does not have; indexing with it would read
        // past the end.
        if (mask.group >= index.size())
            continue;
        for (unsigned bit = 0; bit < 64; ++bit) {
            const std::int32_t processor = index[mask.group][bit];
            if ((mask.mask >> bit & 1) && processor != kNone)
                listed.push_back(static_cast<std::uint32_t>(processor));
        }
    }
    // Masks can come in any group order or overlap. Sorting gives the ascending order callers rely
    // on, and std::unique needs it because it removes only neighbouring duplicates.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return listed;
}

// Caches of any other kind never become a processor's cache, whatever their level.
bool IsDataCache(const ProcessorRecord& record)
{
    return Is(record, ProcessorRelation::Cache) && (record.cacheKind == static_cast<std::uint32_t>(CacheKind::Unified) ||
                                                    record.cacheKind == static_cast<std::uint32_t>(CacheKind::Data));
}

// Leaves every processor in exactly one core and no core empty, which code that reads a core's
// first processor depends on.
void AssignCores(const std::vector<ProcessorRecord>& records, const ProcessorIndex& index, CpuTopology& topology)
{
    std::vector<bool> placed(topology.processors.size(), false);
    for (const ProcessorRecord& record : records) {
        if (!Is(record, ProcessorRelation::Core))
            continue;
        TopologyCore core{record.efficiencyClass, {}};
        for (std::uint32_t processor : ListedProcessors(record, index)) {
            // A processor listed by two core records stays with the first.
            if (placed[processor])
                continue;
            placed[processor] = true;
            core.processors.push_back(processor);
        }
        if (!core.processors.empty())
            topology.cores.push_back(std::move(core));
    }
    // A processor that no core record lists becomes a core of its own, of class 0, so that its
    // core number is always valid.
    for (std::uint32_t processor = 0; processor < placed.size(); ++processor) {
        if (!placed[processor])
            topology.cores.push_back({0, {processor}});
    }
    for (std::uint32_t c = 0; c < topology.cores.size(); ++c) {
        for (std::uint32_t processor : topology.cores[c].processors)
            topology.processors[processor].core = c;
    }
}

void AssignCaches(const std::vector<ProcessorRecord>& records, const ProcessorIndex& index, CpuTopology& topology)
{
    // Per processor the record of its highest cache level, the first of
    // that level listing it.
    std::vector<std::int32_t> best(topology.processors.size(), kNone);
    std::vector<std::vector<std::uint32_t>> listed(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (!IsDataCache(records[r]))
            continue;
        listed[r] = ListedProcessors(records[r], index);
        for (std::uint32_t processor : listed[r]) {
            // The strict comparison keeps the earlier record when levels are equal. A processor
            // listed by a level 2 and a level 3 record ends with the level 3 one, whichever comes
            // first.
            if (best[processor] == kNone || records[static_cast<std::size_t>(best[processor])].cacheLevel <
                                                records[r].cacheLevel)
                best[processor] = static_cast<std::int32_t>(r);
        }
    }
    // Only records that won at least one processor become caches. Where level 3 covers the whole
    // machine, levels 1 and 2 get no entry.
    std::vector<std::int32_t> cacheOfRecord(records.size(), kNone);
    for (std::uint32_t processor = 0; processor < best.size(); ++processor) {
        if (best[processor] == kNone)
            continue;
        const auto r = static_cast<std::size_t>(best[processor]);
        // The entry is made at the record's first processor, so caches are numbered by their
        // lowest processor, not by the order of the records.
        if (cacheOfRecord[r] == kNone) {
            cacheOfRecord[r] = static_cast<std::int32_t>(topology.caches.size());
            topology.caches.push_back({records[r].cacheLevel, records[r].cacheSize, {}});
        }
        topology.caches[static_cast<std::size_t>(cacheOfRecord[r])].processors.push_back(processor);
        topology.processors[processor].cache = cacheOfRecord[r];
    }
}

// Nodes by their number, packages by their order; the first record listing
// a processor counts.
void AssignNodesAndPackages(const std::vector<ProcessorRecord>& records, const ProcessorIndex& index,
                            CpuTopology& topology)
{
    std::vector<bool> hasNode(topology.processors.size(), false), hasPackage(topology.processors.size(), false);
    for (const ProcessorRecord& record : records) {
        const bool node = Is(record, ProcessorRelation::NumaNode);
        if (!node && !Is(record, ProcessorRelation::Package))
            continue;
        const std::vector<std::uint32_t> listed = ListedProcessors(record, index);
        // A record with none of the machine's processors must not raise the count.
        if (listed.empty())
            continue;
        std::uint32_t& count = node ? topology.nodeCount : topology.packageCount;
        for (std::uint32_t processor : listed) {
            std::vector<bool>& has = node ? hasNode : hasPackage;
            if (has[processor])
                continue;
            has[processor] = true;
            // A node keeps the number from its record, which may leave gaps: nodes 0 and 2 give a
            // nodeCount of 2, so the count is no upper bound for node numbers. Packages are
            // numbered by the running count.
            if (node)
                topology.processors[processor].node = record.nodeNumber;
            else
                topology.processors[processor].package = count;
        }
        // Raised only after the loop, so that all processors of one package record get the same
        // number.
        ++count;
    }
    // A machine whose records name no node or package still counts as having one of each.
    topology.nodeCount = std::max(topology.nodeCount, 1u);
    topology.packageCount = std::max(topology.packageCount, 1u);
}

} // namespace

TopologyResult BuildTopology(const std::vector<ProcessorRecord>& records)
{
    TopologyResult result;
    CpuTopology& topology = result.topology;
    topology.groupMasks = MachineGroups(records);
    ProcessorIndex index(topology.groupMasks.size());
    for (std::size_t g = 0; g < topology.groupMasks.size(); ++g) {
        index[g].fill(kNone);
        for (unsigned bit = 0; bit < 64; ++bit) {
            if (!(topology.groupMasks[g] >> bit & 1))
                continue;
            // Numbers run on across groups and skip inactive bits: masks 0xB and 0x3 give bits 0,
            // 1 and 3 of group 0 the numbers 0 to 2, and bits 0 and 1 of group 1 the numbers 3 and
            // 4.
            index[g][bit] = static_cast<std::int32_t>(topology.processors.size());
            topology.processors.push_back({static_cast<std::uint16_t>(g), static_cast<std::uint8_t>(bit)});
        }
    }
    if (topology.processors.empty()) {
        result.error = L"The system listed no active processor";
        return result;
    }
    // These three need the finished processor list and index, but not each other's results.
    AssignCores(records, index, topology);
    AssignCaches(records, index, topology);
    AssignNodesAndPackages(records, index, topology);
    result.ok = true;
    return result;
}

TopologyResult ReadTopology(const std::uint8_t* data, std::size_t size)
{
    ProcessorInformationResult parsed = ParseProcessorInformation(data, size);
    if (!parsed.ok) {
        TopologyResult result;
        result.error = parsed.error;
        return result;
    }
    return BuildTopology(parsed.records);
}

// Each number must be a valid position in topology.processors. Order and repeats do not matter,
// since the bits are combined with OR.
std::vector<GroupAffinity> SelectionOf(const CpuTopology& topology, const std::vector<std::uint32_t>& processors)
{
    std::vector<std::uint64_t> masks(topology.groupMasks.size(), 0);
    for (std::uint32_t processor : processors) {
        const TopologyProcessor& p = topology.processors[processor];
        // The one is widened to 64 bits first, because a processor's number within its group goes
        // up to 63.
        masks[p.group] |= std::uint64_t{1} << p.number;
    }
    return WholeMachine(masks);
}

bool IsSelected(const TopologyProcessor& processor, const std::vector<GroupAffinity>& selection)
{
    // The shift binds tighter than the AND, so this tests the processor's own bit: number 5 in
    // mask 0x20 gives 1.
    return MaskInGroup(selection, processor.group) >> processor.number & 1;
}

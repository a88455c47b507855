#pragma once
// The machine's processors as the system describes them: per logical
// processor its core (and so the core's other threads), efficiency class,
// last-level cache, NUMA node, package and processor group. Built from the
// records of common/processor_information.h; nothing here asks the OS.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/group_affinity.h"
#include "common/processor_information.h"

struct TopologyProcessor {
    std::uint16_t group = 0;
    std::uint8_t number = 0; // its bit in the group's masks
    std::uint32_t core = 0;  // index in CpuTopology::cores
    std::uint32_t node = 0;  // NUMA node number
    std::uint32_t package = 0;
    std::int32_t cache = -1; // index in CpuTopology::caches, -1 when none is known
};

struct TopologyCore {
    std::uint8_t efficiencyClass = 0; // higher is faster
    std::vector<std::uint32_t> processors; // ascending; more than one: SMT threads
};

// A last-level cache: the highest-level data or unified cache a processor
// has, and every processor that shares it.
struct TopologyCache {
    std::uint8_t level = 0;
    std::uint32_t sizeBytes = 0;
    std::vector<std::uint32_t> processors;
};

struct CpuTopology {
    std::vector<std::uint64_t> groupMasks; // active processors, by group number
    std::vector<TopologyProcessor> processors; // by group, then number
    std::vector<TopologyCore> cores;
    std::vector<TopologyCache> caches;
    std::uint32_t packageCount = 0;
    std::uint32_t nodeCount = 0;
};

struct TopologyResult {
    bool ok = false;
    std::wstring error;
    CpuTopology topology;
};

// The model of these records. The machine's processors are the group
// record's active ones (without one, those of the core records); a mask bit
// or group outside them is ignored, a processor listed by two records of one
// kind keeps the first, and one that no core record lists is a core of its
// own. Refused only when no processor is left.
TopologyResult BuildTopology(const std::vector<ProcessorRecord>& records);

// ParseProcessorInformation, then BuildTopology.
TopologyResult ReadTopology(const std::uint8_t* data, std::size_t size);

// These processors as a selection over every group, by ascending group.
std::vector<GroupAffinity> SelectionOf(const CpuTopology& topology, const std::vector<std::uint32_t>& processors);

// Whether the selection holds this processor.
bool IsSelected(const TopologyProcessor& processor, const std::vector<GroupAffinity>& selection);

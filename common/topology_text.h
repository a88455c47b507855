#pragma once
// velmosvc -topology: the machine's processors as a table and as JSON, with
// each preset and its mask.
#include <cstdint>
#include <string>
#include <vector>

#include "common/cpu_topology.h"

// Several lines, each ending with a line feed: a summary, one row per
// logical processor, the presets, and on a machine of more than one
// processor group the line that says only group 0 is managed.
std::wstring TopologyTable(const CpuTopology& topology);

// One JSON object of ASCII text.
std::string TopologyJson(const CpuTopology& topology);

// "This machine has 2 processor groups: PriotizedAffinity names processors of
// group 0 (64 logical processors), PrioritizedGroupAffinity those of every
// group."; empty on a machine of one group.
std::wstring ManagedGroupText(const CpuTopology& topology);

// The line of velmosvc -status and the status window, without a full stop:
// "The prioritized processors are 16 logical processors: 8 cores, both
// threads of each, all on the 96 MB cache", or why they cannot be described.
std::wstring PrioritizedProcessorsText(const TopologyResult& machine, std::uint64_t mask);
// The same of a selection over several groups, counted across them.
std::wstring PrioritizedProcessorsText(const TopologyResult& machine, const std::vector<GroupAffinity>& selection);

// The affinity picker's line under its boxes, a sentence: "You ticked 8
// logical processors: ...", "No processor is ticked.", or why the ticked
// processors cannot be described.
std::wstring TickedProcessorsText(const TopologyResult& machine, std::uint64_t mask);
std::wstring TickedProcessorsText(const TopologyResult& machine, const std::vector<GroupAffinity>& selection);

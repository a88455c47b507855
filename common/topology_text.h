#pragma once
// velmosvc -topology: the machine's processors as a table and as JSON, with
// each preset and its mask.
#include <string>

#include "common/cpu_topology.h"

// Several lines, each ending with a line feed: a summary, one row per
// logical processor, the presets, and on a machine of more than one
// processor group the line that says only group 0 is managed.
std::wstring TopologyTable(const CpuTopology& topology);

// One JSON object of ASCII text.
std::string TopologyJson(const CpuTopology& topology);

// "This machine has 2 processor groups: only group 0 (64 logical processors)
// is managed today."; empty on a machine of one group.
std::wstring ManagedGroupText(const CpuTopology& topology);

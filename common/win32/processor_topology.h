#pragma once
// The machine's topology from GetLogicalProcessorInformationEx(RelationAll).
#include "common/cpu_topology.h"

// Fails with the system's error, or the parser's reason for a buffer it
// refuses, in `error`.
TopologyResult QueryProcessorTopology();

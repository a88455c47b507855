#pragma once
// The machine's topology from GetLogicalProcessorInformationEx(RelationAll).
#include <windows.h>

#include "common/cpu_topology.h"

// Where the records come from: the system, or a simulated chip in tests
// (Wine reports neither caches nor efficiency classes).
using ProcessorInformationQuery = BOOL(WINAPI*)(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                                PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, PDWORD length);
extern ProcessorInformationQuery g_pfnGetLogicalProcessorInformationEx;

// Fails with the system's error, or the parser's reason for a buffer it
// refuses, in `error`.
TopologyResult QueryProcessorTopology();

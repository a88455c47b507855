#pragma once
// What the status window says above its list: the service's state, the
// settings in effect and what the prioritized processors are, the engine's
// progress, and what the user can do when
// nothing can be pinned.
#include <string>
#include <vector>

#include "common/cpu_topology.h"
#include "common/win32/status_client.h"

// `machine` gives the words for the prioritized processors, as -status
// says them.
std::wstring StatusWindowText(const StatusReport& report, const TopologyResult& machine);

// The rows of the list: the pinned threads of an answer, most used first;
// none without an answer.
std::vector<PinnedThreadStatus> StatusWindowRows(const StatusReport& report);

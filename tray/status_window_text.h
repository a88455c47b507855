#pragma once
// What the status window says above its list: the service's state, the
// settings in effect, the engine's progress, and what the user can do when
// nothing can be pinned.
#include <string>
#include <vector>

#include "common/win32/status_client.h"

std::wstring StatusWindowText(const StatusReport& report);

// The rows of the list: the pinned threads of an answer, most used first;
// none without an answer.
std::vector<PinnedThreadStatus> StatusWindowRows(const StatusReport& report);

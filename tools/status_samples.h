#pragma once
// Status reports of each kind a user can meet, for the status window's
// screenshots and tests: running with three pinned threads (listed out of
// order), thread management off, settings the engine refused, a running
// service that gives no answer, stopped, and not installed.
#include "common/win32/status_client.h"

// The sample by name: "running", "off", "refused", "no-answer", "stopped" or
// "not-installed"; false for any other name.
bool StatusSample(const wchar_t* name, StatusReport& report);

#pragma once
// The Service Control Manager as both programs use it: a service opened with
// the rights its caller needs, its state, and a wait for a state by plan.
#include <windows.h>

#include "common/win32/unique_handle.h"

// A service handle with the manager handle it was opened through. When the
// manager opens but the service does not, hManager is set and hService is
// empty; GetLastError tells why the failed step failed.
struct OpenedService {
    UniqueScHandle hManager;
    UniqueScHandle hService;
};

// The manager of the active database, with the rights given.
UniqueScHandle OpenScManager(DWORD managerAccess);
// The manager and then the named service, each with the rights given.
OpenedService OpenScService(const wchar_t* serviceName, DWORD managerAccess, DWORD serviceAccess);

// The service's current state (SERVICE_RUNNING, ...); state is left as it was
// when the status cannot be read.
bool QueryServiceState(SC_HANDLE hService, DWORD& state);

// How long a wait lasts: one sleep first, then up to maxPolls polls, each a
// sleep followed by a check.
struct ServiceWaitPlan {
    DWORD firstSleepMs;
    DWORD pollSleepMs;
    unsigned maxPolls;
};
// maxPolls of a wait that polls for as long as the check says to go on.
inline constexpr unsigned kPollUntilDone = ~0u;

// Sleeps and checks as the plan says; true as soon as reached() is true,
// false when the polls have run out first.
template <typename Check>
bool WaitByPlan(const ServiceWaitPlan& plan, Check reached)
{
    Sleep(plan.firstSleepMs);
    for (unsigned poll = 0; plan.maxPolls == kPollUntilDone || poll < plan.maxPolls; ++poll) {
        Sleep(plan.pollSleepMs);
        if (reached())
            return true;
    }
    return false;
}

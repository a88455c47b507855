#pragma once
// Keeps AMD's Dynamic Local Mode service stopped while this service runs.
#include <windows.h>

class CServiceBase;

inline constexpr const wchar_t* kAmdDlmServiceName = L"AMDDynamicLocalModeService";
inline constexpr DWORD kAmdDlmPollMs = 30000;

// True when AMD's service exists and reports SERVICE_RUNNING (a service that
// is still starting does not count).
bool IsAmdDlmServiceRunning();

// One poll: when AMD's service runs, asks it to stop and writes the
// information event through `service`. True when it was found running.
bool PollAmdDlmService(CServiceBase& service);

// The watch itself: a poll at once and then after every 30-second wait on
// hStopEvent, until that wait ends other than by time-out. Returns at once
// when AMD's service is not installed.
void WatchAmdDlmService(CServiceBase& service, HANDLE hStopEvent);

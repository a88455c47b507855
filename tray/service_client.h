#pragma once
// Queries, starts and stops the service through the Service Control Manager.
// Every call opens its own handles and closes them before it returns.
#include <windows.h>

#include "common/win32/service_control.h"

// How long a start or stop waits; each poll reads the status.
inline constexpr ServiceWaitPlan kStartWaitPlan{1000, 1000, 30};
inline constexpr ServiceWaitPlan kStopWaitPlan{0, 500, 10};

// True only when the service exists and is running; never waits.
bool IsServiceRunning();
// True when the service was already starting or running, or the start was
// accepted and the service had not stopped again by the end of the wait.
bool StartServiceAndWait();
// True when the service was seen stopped within the wait.
bool StopServiceAndWait();

// The same operations on any service with any wait.
bool IsServiceRunning(const wchar_t* serviceName);
bool StartServiceAndWait(const wchar_t* serviceName, const ServiceWaitPlan& plan);
bool StopServiceAndWait(const wchar_t* serviceName, const ServiceWaitPlan& plan);

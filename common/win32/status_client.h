#pragma once
// Reads the running service's status: its state from the SCM, then what its
// engine did from the status pipe. Never waits longer than the time given.
#include <windows.h>

#include <string>

#include "common/engine_status.h"
#include "common/status_text.h"

enum class ServiceRunState { NotInstalled, Stopped, Pending, Running, Unknown };

struct StatusReport {
    ServiceRunState state = ServiceRunState::Unknown;
    DWORD processId = 0;      // of the service, when it runs
    DWORD error = NO_ERROR;   // NO_ERROR exactly when `status` holds the service's answer
    std::wstring message;     // one line saying why there is no answer
    EngineStatus status;
};

inline constexpr DWORD kStatusTimeoutMs = 2000;

// The report for a service that is not installed, stopped, or starting or
// stopping: no answer, its error and its one-line message.
StatusReport NotRunningReport(ServiceRunState state);

// The service's state and, when it runs, its answer on the status pipe.
StatusReport QueryStatusReport(DWORD timeoutMs = kStatusTimeoutMs);

// One reply from the pipe: NO_ERROR, or the error with its one-line message.
// A non-zero serverProcessId must be the process that serves the pipe, so
// a program that took the pipe's name before the service is not believed.
DWORD ReadStatusPipe(const wchar_t* pipeName, DWORD serverProcessId, DWORD timeoutMs, EngineStatus& status,
                     std::wstring& message);

// The report for people in `layout` (see StatusReportText): without an
// answer `noAnswer` says why; with one, `processors` describes the
// prioritized processors when not empty.
std::wstring StatusReportText(const StatusReport& report, StatusLayout layout, const std::wstring& noAnswer,
                              const std::wstring& processors = {});

// "running", "stopped", ... as -status and its JSON say it.
const wchar_t* ServiceRunStateName(ServiceRunState state);

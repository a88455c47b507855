#include "tools/status_samples.h"

#include <cwchar>

namespace {

StatusReport Running()
{
    StatusReport report;
    report.state = ServiceRunState::Running;
    report.processId = 1876;
    EngineStatus& s = report.status;
    s.settings.enableDLM = true;
    s.settings.refreshRate = 500;
    s.settings.threadCount = 4;
    s.settings.prioritizedAffinity = 0xF;
    s.settings.inclusions = L"*";
    s.settings.exclusions = L"svchost.exe;dwm.exe";
    s.processors = 8;
    s.activeMask = 0xFF;
    s.cycles = 1284;
    s.lastCycleTime = 134418156010000000; // 2026-12-15 13:40:01 UTC
    s.threadsSampled = 913;
    s.processCount = 74;
    s.pinned = {{4120, 4236, 4410, L"render.exe"}, {4120, 4188, 9731, L"render.exe"}, {2964, 3012, 1502, L"encoder.exe"}};
    s.pinnedTotal = 3;
    return report;
}

StatusReport NoAnswer(ServiceRunState state, DWORD processId, DWORD error, const wchar_t* message)
{
    StatusReport report;
    report.state = state;
    report.processId = processId;
    report.error = error;
    report.message = message;
    return report;
}

} // namespace

bool StatusSample(const wchar_t* name, StatusReport& report)
{
    if (wcscmp(name, L"running") == 0) {
        report = Running();
    } else if (wcscmp(name, L"off") == 0) {
        report = Running();
        report.status.settings.enableDLM = false;
        report.status.pinned.clear();
        report.status.pinnedTotal = 0;
    } else if (wcscmp(name, L"no-answer") == 0) {
        report = NoAnswer(ServiceRunState::Running, 1876, ERROR_FILE_NOT_FOUND,
                          L"The service runs but its status pipe is not there; the service's log says why");
    } else if (wcscmp(name, L"stopped") == 0) {
        report = NoAnswer(ServiceRunState::Stopped, 0, ERROR_SERVICE_NOT_ACTIVE, L"The service is stopped");
    } else if (wcscmp(name, L"not-installed") == 0) {
        report = NoAnswer(ServiceRunState::NotInstalled, 0, ERROR_SERVICE_DOES_NOT_EXIST, L"The service is not installed");
    } else {
        return false;
    }
    return true;
}

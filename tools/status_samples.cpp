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

// A mask that names no processor of a 2-processor machine, as the engine
// refuses it.
StatusReport Refused()
{
    StatusReport report;
    report.state = ServiceRunState::Running;
    report.processId = 1876;
    EngineStatus& s = report.status;
    s.runState = EngineRunState::Refused;
    s.reason = L"Prioritized affinity 0000000000000004 names no processor of this machine (active mask "
               L"0000000000000003). Unable to begin.";
    s.stored.enableDLM = true;
    s.stored.prioritizedAffinity = 0x4;
    s.settings = s.stored;
    s.settings.refreshRate = 500;
    s.settings.threadCount = 1;
    s.settings.inclusions = L"*";
    s.processors = 2;
    s.activeMask = 0x3;
    return report;
}

// A running service whose pipe is not there, in the reader's own words: it
// is asked for a pipe that no program makes.
StatusReport NoPipe()
{
    StatusReport report;
    report.state = ServiceRunState::Running;
    report.processId = 1876;
    report.error = ReadStatusPipe(L"\\\\.\\pipe\\velmosvc-status-sample-absent", 0, 0, report.status, report.message);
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
        report = NoPipe();
    } else if (wcscmp(name, L"refused") == 0) {
        report = Refused();
    } else if (wcscmp(name, L"stopped") == 0) {
        report = NotRunningReport(ServiceRunState::Stopped);
    } else if (wcscmp(name, L"not-installed") == 0) {
        report = NotRunningReport(ServiceRunState::NotInstalled);
    } else {
        return false;
    }
    return true;
}

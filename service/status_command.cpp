#include "service/status_command.h"

#include <cstdio>

#include "common/status_text.h"
#include "common/topology_text.h"
#include "common/win32/processor_topology.h"
#include "common/win32/status_client.h"
#include "service/command_line.h"

namespace {

void PrintForPeople(const StatusReport& report)
{
    wprintf(L"Service: %ls", ServiceRunStateName(report.state));
    if (report.processId)
        wprintf(L" (process %lu)", report.processId);
    wprintf(L"\n");
    if (report.error != NO_ERROR) {
        wprintf(L"%ls (error %lu).\n", report.message.c_str(), report.error);
        return;
    }
    const EngineStatus& s = report.status;
    if (s.runState != EngineRunState::Running) {
        wprintf(L"%ls\n%ls", EngineStoppedText(s).c_str(), NoticesText(s).c_str());
        return;
    }
    wprintf(L"%ls\n", SettingsText(s).c_str());
    wprintf(L"%ls.\n",
            PrioritizedProcessorsText(QueryProcessorTopology(), s.settings.prioritizedAffinity & s.activeMask).c_str());
    if (s.cycles == 0) {
        wprintf(L"No cycle has ended yet.\n");
    } else {
        wprintf(L"Cycles: %llu, the last ended %ls, %u threads sampled in %u processes\n",
                static_cast<unsigned long long>(s.cycles), UtcTimeText(s.lastCycleTime).c_str(), s.threadsSampled,
                s.processCount);
    }
    wprintf(L"%ls", NoticesText(s).c_str());
    const std::wstring why = WhyNothingIsPinned(s);
    if (!why.empty())
        wprintf(L"%ls\n", why.c_str());
    wprintf(L"\nPinned threads: %u\n%ls", s.pinnedTotal, PinnedTable(s).c_str());
}

} // namespace

DWORD StatusExitCode(const StatusReport& report)
{
    if (report.error != NO_ERROR)
        return report.error;
    switch (report.status.runState) {
    case EngineRunState::Running: return NO_ERROR;
    case EngineRunState::Refused: return ERROR_BAD_CONFIGURATION;
    case EngineRunState::Failed: return ERROR_SERVICE_SPECIFIC_ERROR;
    }
    return ERROR_INVALID_DATA;
}

DWORD ShowStatus(const wchar_t* option)
{
    bool json = false;
    if (!ParseStatusOption(option, json)) {
        wprintf(L"Unknown option %ls: use -status or -status -json.\n", option);
        return ERROR_INVALID_PARAMETER;
    }
    const StatusReport report = QueryStatusReport();
    if (json) {
        const bool answered = report.error == NO_ERROR;
        printf("%s\n", StatusJson(ServiceRunStateName(report.state), report.processId,
                                  answered ? &report.status : nullptr, report.error, report.message)
                           .c_str());
    } else {
        PrintForPeople(report);
    }
    return StatusExitCode(report);
}

/*
 * Carries out the status option: it checks the option, queries the service once, prints the report
 * as JSON or as console text, and turns the same report into the exit code.
 */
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
    const EngineStatus& s = report.status;
    // The status counts only when the query succeeded. The processor topology is queried just for
    // a running engine; otherwise that part of the text stays empty.
    const bool running = report.error == NO_ERROR && s.runState == EngineRunState::Running;
    const std::wstring noAnswer = report.message + L" (error " + std::to_wstring(report.error) + L").";
    wprintf(L"%ls", StatusReportText(report, StatusLayout::Console, noAnswer,
                                     running ? PrioritizedProcessorsText(QueryProcessorTopology(), PrioritizedInEffect(s))
                                             : std::wstring())
                        .c_str());
}

} // namespace

DWORD StatusExitCode(const StatusReport& report)
{
    // A failed query comes first, because the run state then says nothing about the engine.
    if (report.error != NO_ERROR)
        return report.error;
    switch (report.status.runState) {
    case EngineRunState::Running: return NO_ERROR;
    case EngineRunState::Refused: return ERROR_BAD_CONFIGURATION;
    case EngineRunState::Failed: return ERROR_SERVICE_SPECIFIC_ERROR;
    }
    // A run state without a case above ends here.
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
        // Without an answer the JSON gets a null status, but still the service state and the
        // error. Each path writes with either printf or wprintf, since C does not allow both on
        // one stream.
        printf("%s\n", StatusJson(ServiceRunStateName(report.state), report.processId,
                                  answered ? &report.status : nullptr, report.error, report.message)
                           .c_str());
    } else {
        PrintForPeople(report);
    }
    return StatusExitCode(report);
}

#pragma once
// Where the service framework's status reports and event-log entries go.
// The system sink hands them to the SCM and the Windows event log; a test
// installs its own sink to record them (the event log under Wine keeps
// nothing that can be read back).
#include <windows.h>

class IServiceReportSink {
public:
    virtual ~IServiceReportSink() = default;
    // SetServiceStatus with the whole record; its result is not examined.
    virtual void SetStatus(SERVICE_STATUS_HANDLE hStatus, const SERVICE_STATUS& status) = 0;
    // One entry of `source` with the two insertion strings, service name
    // first, then the message.
    virtual void WriteEvent(const wchar_t* source, WORD type, const wchar_t* serviceName,
                            const wchar_t* message) = 0;
};

// The sink in use: the installed one, else the system's.
IServiceReportSink& ServiceReportSink();

// Installs a sink for the whole process (nullptr: back to the system's).
// Call it before any service thread runs.
void SetServiceReportSink(IServiceReportSink* sink);

/*
 * Connects one CServiceBase object to the SCM. RunService stores the object and blocks in the
 * dispatcher; the SCM then enters through the static ServiceMain and ControlHandler, which find
 * the object through s_pService. Each request runs through Transition, which wraps the virtual
 * handler in status reports and turns exceptions into event-log entries. All reports share the one
 * m_Status record and leave through the installed report sink.
 */
#include "service/service_base.h"

#include <atomic>
#include <cwchar>
#include <functional>

#include "common/diag.h"
#include "common/product.h"
#include "service/service_report.h"

CServiceBase* CServiceBase::s_pService = nullptr;

namespace {
// Numbers every pending report of the process's life, across all requests.
std::atomic<DWORD> g_CheckPoint{1};
// In place of a state: make no report.
constexpr DWORD kNoReport = 0;
} // namespace

CServiceBase::CServiceBase(const wchar_t* serviceName, DWORD controlsAccepted) : m_ServiceName(serviceName)
{
    m_Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_Status.dwCurrentState = SERVICE_START_PENDING;
    m_Status.dwControlsAccepted = controlsAccepted;
    m_Status.dwWin32ExitCode = NO_ERROR;
    m_Status.dwServiceSpecificExitCode = 0;
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
}

bool CServiceBase::RunService(CServiceBase& service)
{
    // Must be set before the dispatcher starts: ServiceMain and ControlHandler dereference it
    // without a null check.
    s_pService = &service;
    // The entry of two nulls ends the table. The cast is there because the structure takes a
    // non-const name.
    SERVICE_TABLE_ENTRYW table[] = {
        {const_cast<wchar_t*>(service.m_ServiceName), ServiceMain},
        {nullptr, nullptr},
    };
    return StartServiceCtrlDispatcherW(table) != FALSE;
}

void WINAPI CServiceBase::ServiceMain(DWORD argc, wchar_t** argv)
{
    CServiceBase& service = *s_pService;
    // Registered before Start runs, since the first pending report already needs the handle.
    service.m_hStatus = RegisterServiceCtrlHandlerW(service.m_ServiceName, ControlHandler);
    if (!service.m_hStatus) {
        // Without a handle no status can reach the SCM: say why in the event
        // log and leave the start to the SCM's time-out.
        service.LogError(L"RegisterServiceCtrlHandler", GetLastError());
        return;
    }
    service.Start(argc, argv);
}

void WINAPI CServiceBase::ControlHandler(DWORD control)
{
    // The handlers run right here, on the dispatcher's thread, so a slow OnStop or OnPause holds
    // back the next control request.
    switch (control) {
    case SERVICE_CONTROL_STOP: s_pService->Stop(); break;
    case SERVICE_CONTROL_PAUSE: s_pService->Pause(); break;
    case SERVICE_CONTROL_CONTINUE: s_pService->Continue(); break;
    case SERVICE_CONTROL_SHUTDOWN: s_pService->Shutdown(); break;
    default: break; // interrogate included: the SCM keeps the last report
    }
}

void CServiceBase::Transition(DWORD pendingState, const std::function<void()>& handler, DWORD doneState,
                              const wchar_t* operation, const wchar_t* failureText, DWORD failedState,
                              bool failureExitCode)
{
    // The callers are entry points called by the system, so no exception may leave this function.
    try {
        if (pendingState != kNoReport)
            ReportStatus(pendingState);
        handler();
        // Reached only when the handler returned normally; a throw skips it and the settled state
        // is never claimed.
        ReportStatus(doneState);
    } catch (DWORD error) {
        // Only a thrown DWORD lands here. An int or an HRESULT has another type and goes to the
        // handler below, where its value is lost. The event is written before the report, because
        // the process may end soon after SERVICE_STOPPED.
        LogError(operation, error);
        // With failureExitCode set, a start that throws 5 reports SERVICE_STOPPED with exit code
        // 5. A pause that throws 5 goes back to SERVICE_RUNNING with NO_ERROR, and the 5 is found
        // only in the event log.
        if (failedState != kNoReport)
            ReportStatus(failedState, failureExitCode ? error : NO_ERROR);
    } catch (...) {
        LogEvent(failureText, EVENTLOG_ERROR_TYPE);
        if (failedState != kNoReport)
            ReportStatus(failedState);
    }
}

void CServiceBase::Start(DWORD argc, wchar_t** argv)
{
    Transition(SERVICE_START_PENDING, [&] { OnStart(argc, argv); }, SERVICE_RUNNING,
               VELMO_PRODUCT_NAME L" Service Start", L"Service failed to start.", SERVICE_STOPPED, true);
}

void CServiceBase::Stop()
{
    // A failed stop leaves the service as it was before the request.
    DWORD originalState = m_Status.dwCurrentState;
    // The state was copied before the pending report overwrites it in m_Status, so a service that
    // was paused falls back to SERVICE_PAUSED, not to SERVICE_RUNNING.
    Transition(SERVICE_STOP_PENDING, [this] { OnStop(); }, SERVICE_STOPPED, L"Service Stop",
               L"Service failed to stop.", originalState);
}

void CServiceBase::Pause()
{
    Transition(SERVICE_PAUSE_PENDING, [this] { OnPause(); }, SERVICE_PAUSED, L"Service Pause",
               L"Service failed to pause.", SERVICE_RUNNING);
}

void CServiceBase::Continue()
{
    Transition(SERVICE_CONTINUE_PENDING, [this] { OnContinue(); }, SERVICE_RUNNING, L"Service Continue",
               L"Service failed to resume.", SERVICE_PAUSED);
}

// When the handler throws, the event-log entry is the only trace, as the fallback report is left
// out too.
void CServiceBase::Shutdown()
{
    // No pending report: the system is going down.
    Transition(kNoReport, [this] { OnShutdown(); }, SERVICE_STOPPED, L"Service Shutdown",
               L"Service failed to shut down.", kNoReport);
}

void CServiceBase::ReportStatus(DWORD state, DWORD exitCode)
{
    m_Status.dwCurrentState = state;
    m_Status.dwWin32ExitCode = exitCode;
    m_Status.dwWaitHint = 0;
    // A start and a stop in a fresh process report 1 for the pending start, 0 for running, 2 for
    // the pending stop and 0 for stopped: the counter goes on and does not begin again with each
    // request.
    m_Status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_CheckPoint++;
    ServiceReportSink().SetStatus(m_hStatus, m_Status);
}

void CServiceBase::OnStart(DWORD, wchar_t**) { DebugPrint(L"Base OnStart"); }

void CServiceBase::OnStop() { DebugPrint(L"Base OnStop"); }

void CServiceBase::LogEvent(const wchar_t* message, WORD type)
{
    // The service name serves twice, as the event source and as the first insertion string.
    ServiceReportSink().WriteEvent(m_ServiceName, type, m_ServiceName, message);
}

void CServiceBase::LogError(const wchar_t* operation, DWORD error)
{
    wchar_t message[260];
    // Truncates a longer text; the operation names in use are far shorter.
    _snwprintf(message, 260, L"%ls failed w/err 0x%08lx", operation, static_cast<unsigned long>(error));
    // _snwprintf writes no terminator when the text fills the buffer, so the last element is set
    // by hand.
    message[259] = L'\0';
    LogEvent(message, EVENTLOG_ERROR_TYPE);
}

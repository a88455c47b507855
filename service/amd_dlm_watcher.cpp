#include "service/amd_dlm_watcher.h"

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/service_control.h"
#include "service/service_base.h"

namespace {

// The rights each step uses and no more: the manager only to open AMD's
// service by name; the service to read its status, and to stop it.
constexpr DWORD kScmAccess = SC_MANAGER_CONNECT;
constexpr DWORD kQueryServiceAccess = SERVICE_QUERY_STATUS;
constexpr DWORD kStopServiceAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;

// AMD's service opened for a status query.
OpenedService OpenForQuery() { return OpenScService(kAmdDlmServiceName, kScmAccess, kQueryServiceAccess); }

bool IsAmdDlmServiceInstalled() { return static_cast<bool>(OpenForQuery().hService); }

void StopAmdDlmService()
{
    OpenedService opened = OpenScService(kAmdDlmServiceName, kScmAccess, kStopServiceAccess);
    if (!opened.hService)
        return;
    DWORD state = 0;
    if (QueryServiceState(opened.hService.get(), state) && state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
        // A refused request is tried again at the next poll.
        SERVICE_STATUS status = {};
        ControlService(opened.hService.get(), SERVICE_CONTROL_STOP, &status);
    }
}

} // namespace

bool IsAmdDlmServiceRunning()
{
    OpenedService opened = OpenForQuery();
    DWORD state = 0;
    return opened.hService && QueryServiceState(opened.hService.get(), state) && state == SERVICE_RUNNING;
}

bool PollAmdDlmService(CServiceBase& service)
{
    if (!IsAmdDlmServiceRunning())
        return false;
    DebugPrint(L"AMD DLM service found to be started. Stopping it!");
    StopAmdDlmService();
    service.LogEvent(VELMO_PRODUCT_NAME L" Stopping AMD DLM", EVENTLOG_INFORMATION_TYPE);
    return true;
}

void WatchAmdDlmService(CServiceBase& service, HANDLE hStopEvent)
{
    DebugPrint(L"ServiceWatchAMDThreadThread");
    if (!IsAmdDlmServiceInstalled()) {
        DebugPrint(L"AMD DLM service not installed. Not polling its status.");
        return;
    }
    do {
        PollAmdDlmService(service);
    } while (WaitForSingleObject(hStopEvent, kAmdDlmPollMs) == WAIT_TIMEOUT);
    DebugPrint(L"ServiceWatchAMDDLMThread ending");
}


#include "service/amd_dlm_watcher.h"

#include "common/diag.h"
#include "common/win32/unique_handle.h"
#include "service/velmorin_service.h"

namespace {

constexpr DWORD kQueryScmAccess = READ_CONTROL | SC_MANAGER_CONNECT;
constexpr DWORD kQueryServiceAccess = SERVICE_INTERROGATE | SERVICE_QUERY_STATUS;
constexpr DWORD kStopScmAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;

// AMD's service opened for a status query; hScm holds the manager meanwhile.
UniqueScHandle OpenForQuery(UniqueScHandle& hScm)
{
    hScm.reset(OpenSCManagerW(nullptr, nullptr, kQueryScmAccess));
    if (!hScm)
        return UniqueScHandle();
    return UniqueScHandle(OpenServiceW(hScm.get(), kAmdDlmServiceName, kQueryServiceAccess));
}

bool IsAmdDlmServiceInstalled()
{
    UniqueScHandle hScm;
    return static_cast<bool>(OpenForQuery(hScm));
}

void StopAmdDlmService()
{
    UniqueScHandle hScm(OpenSCManagerW(nullptr, nullptr, kStopScmAccess));
    if (!hScm)
        return;
    UniqueScHandle hService(OpenServiceW(hScm.get(), kAmdDlmServiceName, SERVICE_ALL_ACCESS));
    if (!hService)
        return;
    SERVICE_STATUS status = {};
    if (QueryServiceStatus(hService.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
        status.dwCurrentState != SERVICE_STOP_PENDING) {
        // A refused request is tried again at the next poll.
        ControlService(hService.get(), SERVICE_CONTROL_STOP, &status);
    }
}

} // namespace

bool IsAmdDlmServiceRunning()
{
    UniqueScHandle hScm;
    UniqueScHandle hService = OpenForQuery(hScm);
    if (!hService)
        return false;
    SERVICE_STATUS status = {};
    return QueryServiceStatus(hService.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

bool PollAmdDlmService(CServiceBase& service)
{
    if (!IsAmdDlmServiceRunning())
        return false;
    DebugPrint(L"AMD DLM service found to be started. Stopping it!");
    StopAmdDlmService();
    service.LogEvent(L"Velmorin Stopping AMD DLM", EVENTLOG_INFORMATION_TYPE);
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

void ServiceWatchAMDDLMThread(CVelmorinService* service) { WatchAmdDlmService(*service, service->StopEvent()); }

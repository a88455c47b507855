#include "service/installer.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/product.h"
#include "common/win32/service_control.h"
#include "common/win32/unique_handle.h"
#include "engine/win32/win32_engine_os.h"
#include "service/event_source.h"
#include "service/pin_journal_store.h"
#include "service/velmorin_service.h"

namespace {

constexpr const wchar_t* kDisplayName = VELMO_PRODUCT_NAME L" Service";
// A stop is waited for as long as the service says it is stopping.
constexpr ServiceWaitPlan kStopWait{0, 1000, kPollUntilDone};

void PrintError(const wchar_t* operation, DWORD error)
{
    wprintf(L"%ls failed w/err 0x%08lx\n", operation, static_cast<unsigned long>(error));
}

// The event source comes and goes with the service. Its failure is only
// told: without it Event Viewer shows the entries' strings but no text, and
// the exit code stays that of the service's own registration.
void WriteEventSource(const wchar_t* programPath)
{
    if (DWORD error = RegisterEventMessageFile(programPath))
        PrintError(L"Event log registration", error);
}

void DeleteEventSource()
{
    if (DWORD error = RemoveEventMessageFile())
        PrintError(L"Event log registration removal", error);
}

// True when the registered service starts exactly binaryPath.
bool RegisteredFor(SC_HANDLE hScm, const std::wstring& binaryPath)
{
    UniqueScHandle hService(OpenServiceW(hScm, kServiceName, SERVICE_QUERY_CONFIG));
    DWORD needed = 0;
    if (!hService || QueryServiceConfigW(hService.get(), nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    return QueryServiceConfigW(hService.get(), config, needed, &needed) && config->lpBinaryPathName &&
           _wcsicmp(config->lpBinaryPathName, binaryPath.c_str()) == 0;
}

// Sends the stop request and waits, printing a dot a second, for as long as
// the service reports that it is stopping. True when it has stopped; false
// when it was not running (nothing printed) or did not stop.
bool StopForRemoval(SC_HANDLE hService, bool& stopSent)
{
    SERVICE_STATUS status = {};
    const bool wasStopped = QueryServiceStatus(hService, &status) && status.dwCurrentState == SERVICE_STOPPED;
    stopSent = ControlService(hService, SERVICE_CONTROL_STOP, &status) != FALSE;
    // A service that stops and ends its process within the control call can
    // make the call itself fail (seen under Wine): the stop was still ours.
    if (!stopSent && !wasStopped && QueryServiceStatus(hService, &status))
        stopSent = status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED;
    if (!stopSent)
        return false;
    wprintf(L"Stopping %ls.", kServiceName);
    fflush(stdout);
    WaitByPlan(kStopWait, [hService, &status] {
        if (!QueryServiceStatus(hService, &status) || status.dwCurrentState != SERVICE_STOP_PENDING)
            return true;
        wprintf(L".");
        fflush(stdout);
        return false;
    });
    bool stopped = status.dwCurrentState == SERVICE_STOPPED;
    wprintf(stopped ? L"\n%ls is stopped.\n" : L"\n%ls failed to stop.\n", kServiceName);
    return stopped;
}

// True when no process of the service runs any more: it stopped, or its
// process ended without saying so (killed). The SCM may go on showing a
// killed service as running for a while.
bool ServiceProcessEnded(SC_HANDLE hService)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                              &needed))
        return false;
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0)
        return true;
    UniqueKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER; // no process of that id
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

} // namespace

DWORD InstallService()
{
    wchar_t modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
    // A cut path would register a program that does not exist.
    if (length == 0 || length >= MAX_PATH) {
        DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        PrintError(L"GetModuleFileName", error);
        return error;
    }
    // Quoted, so that a path with spaces names exactly this program.
    std::wstring binaryPath = L"\"" + std::wstring(modulePath, length) + L"\"";

    UniqueScHandle hScm = OpenScManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!hScm) {
        DWORD error = GetLastError();
        PrintError(L"OpenSCManager", error);
        return error;
    }
    UniqueScHandle hService(CreateServiceW(hScm.get(), kServiceName, kDisplayName, SERVICE_QUERY_STATUS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           binaryPath.c_str(), nullptr, nullptr, L"", nullptr, nullptr));
    if (!hService) {
        DWORD error = GetLastError();
        PrintError(L"CreateService", error);
        // An upgrade in place runs -install over its own registration, which
        // an earlier version made without the event source.
        if (error == ERROR_SERVICE_EXISTS && RegisteredFor(hScm.get(), binaryPath))
            WriteEventSource(modulePath);
        return error;
    }
    wprintf(L"%ls is installed.\n", kServiceName);
    WriteEventSource(modulePath);
    return NO_ERROR;
}

DWORD RemoveService()
{
    OpenedService opened =
        OpenScService(kServiceName, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!opened.hManager) {
        DWORD error = GetLastError();
        PrintError(L"OpenSCManager", error);
        return error;
    }
    const SC_HANDLE hService = opened.hService.get();
    if (!hService) {
        DWORD error = GetLastError();
        PrintError(L"OpenService", error);
        // A service deleted some other way may have left its event source.
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            DeleteEventSource();
        return error;
    }
    bool stopSent = false;
    bool stopped = StopForRemoval(hService, stopSent);
    // Once no engine runs, undo what a killed one left pinned; the journal's
    // key goes before the service's own.
    if (ServiceProcessEnded(hService)) {
        CRegistryPinJournal journal;
        ReplayPinJournal(GetWin32EngineOs(), journal);
        journal.Remove();
    }
    if (!DeleteService(hService)) {
        DWORD error = GetLastError();
        PrintError(L"DeleteService", error);
        return error;
    }
    wprintf(L"%ls is removed.\n", kServiceName);
    DeleteEventSource();
    // Still running: the registration goes only once the service has stopped.
    return stopSent && !stopped ? ERROR_SERVICE_MARKED_FOR_DELETE : NO_ERROR;
}

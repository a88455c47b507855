// A stand-in for AMD's Dynamic Local Mode service: a service named
// "AMDDynamicLocalModeService" that runs until it is asked to stop. Started
// with the argument -pending it stays in SERVICE_START_PENDING until the
// event VelmorinDlmStandinProceed is set (at most five minutes).
//   sc create AMDDynamicLocalModeService binPath= "C:\...\dlmstandin.exe"
#include <windows.h>

#include <cwchar>

#include "common/win32/unique_handle.h"
#include "tools/dlm_standin/dlm_standin.h"

namespace {

constexpr const wchar_t* kName = L"AMDDynamicLocalModeService";
constexpr DWORD kMaxPendingMs = 5 * 60 * 1000;

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
HANDLE g_hStop = nullptr;
DWORD g_CheckPoint = 1;

void Report(DWORD state, DWORD controls)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = controls;
    status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_CheckPoint++;
    status.dwWaitHint = 2000;
    SetServiceStatus(g_hStatus, &status);
}

void WINAPI Handler(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        SetEvent(g_hStop);
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv)
{
    g_hStatus = RegisterServiceCtrlHandlerW(kName, Handler);
    if (!g_hStatus)
        return;
    UniqueKernelHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_hStop = hStop.get();
    Report(SERVICE_START_PENDING, 0);
    // argv[0] is the service name; how many times depends on the caller.
    bool pending = false;
    for (DWORD i = 1; i < argc; ++i)
        pending = pending || wcscmp(argv[i], kStandinPendingArg) == 0;
    if (pending) {
        UniqueKernelHandle hProceed(CreateEventW(nullptr, TRUE, FALSE, kStandinProceedEventName));
        WaitForSingleObject(hProceed.get(), kMaxPendingMs);
    }
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    WaitForSingleObject(g_hStop, INFINITE);
    Report(SERVICE_STOP_PENDING, 0);
    Report(SERVICE_STOPPED, 0);
}

} // namespace

int wmain()
{
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kName), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        fwprintf(stderr, L"dlmstandin: run it as the service %ls (error %lu)\n", kName, GetLastError());
        return 1;
    }
    return 0;
}

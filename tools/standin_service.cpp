// A service that behaves as told on its command line, for tests of service
// control (registered under any name, e.g. velmosvc or
// AMDDynamicLocalModeService): standin_service.exe MODE [MILLISECONDS]
//   run           starts at once, stops at once when asked
//   held-start    stays start-pending until the proceed event is set, then runs
//   stop-self MS  stays start-pending for MS, then stops by itself (failed start)
//   held-stop     starts at once; a stop stays pending until the proceed event
// Started with the service argument kStandinPendingArg, it also stays
// start-pending until the proceed event. The proceed event is
// kStandinProceedEventName; nothing waits for it longer than five minutes.
#include <windows.h>

#include <cwchar>
#include <string>

#include "common/win32/unique_handle.h"
#include "tools/standin_service.h"

namespace {

constexpr DWORD kMaxProceedWaitMs = 5 * 60 * 1000;
std::wstring g_mode = L"run";
DWORD g_delayMs = 0;
SERVICE_STATUS_HANDLE g_hStatus = nullptr;
SERVICE_STATUS g_status = {};
UniqueKernelHandle g_hStopRequested;

void Report(DWORD state, DWORD waitHintMs = 0, DWORD exitCode = NO_ERROR)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwWaitHint = waitHintMs;
    g_status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : g_status.dwCheckPoint + 1;
    SetServiceStatus(g_hStatus, &g_status);
}

// Reports the pending state with a rising checkpoint until the time is up.
void StayPending(DWORD state, DWORD totalMs)
{
    ULONGLONG deadline = GetTickCount64() + totalMs;
    while (GetTickCount64() < deadline) {
        Report(state, 1000);
        Sleep(100);
    }
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP) {
        SetEvent(g_hStopRequested.get());
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// Stays in the pending state until a test lets the transition go on.
void WaitToProceed(DWORD state)
{
    UniqueKernelHandle proceed(CreateEventW(nullptr, TRUE, FALSE, kStandinProceedEventName));
    ULONGLONG deadline = GetTickCount64() + kMaxProceedWaitMs;
    while (WaitForSingleObject(proceed.get(), 100) == WAIT_TIMEOUT && GetTickCount64() < deadline)
        Report(state, 1000);
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv)
{
    g_hStatus = RegisterServiceCtrlHandlerExW(L"standin", ControlHandler, nullptr);
    if (!g_hStatus)
        return;
    g_hStopRequested.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Report(SERVICE_START_PENDING, 1000);
    if (g_mode == L"stop-self") {
        StayPending(SERVICE_START_PENDING, g_delayMs);
        Report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    bool held = g_mode == L"held-start";
    // argv[0] is the service name.
    for (DWORD i = 1; i < argc; ++i)
        held = held || wcscmp(argv[i], kStandinPendingArg) == 0;
    if (held)
        WaitToProceed(SERVICE_START_PENDING);
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_hStopRequested.get(), INFINITE);
    if (g_mode == L"held-stop")
        WaitToProceed(SERVICE_STOP_PENDING);
    Report(SERVICE_STOPPED);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc > 1)
        g_mode = argv[1];
    if (argc > 2)
        g_delayMs = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
    wchar_t name[] = L"standin";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

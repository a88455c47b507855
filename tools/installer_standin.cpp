// Stands in for both installed programs in installer tests, copied as
// velmosvc.exe and velmorinw.exe: it answers the command lines the installer
// and uninstaller use with the same effects and exit codes, and appends each
// call as "<program> <switch>" to the file named by VELMO_STANDIN_LOG (a tray
// start once its window exists).
//   velmosvc:  -install, -remove, or no switch: run as the service
//   velmorinw: -install (fails, as Wine's scheduler has no log-on trigger),
//              -uninstall, -updateprep, -terminate, -start, -tray,
//              -hold (keeps running and ignores requests to close)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/product.h"
#include "common/win32/service_control.h"
#include "common/win32/unique_handle.h"
#include "tray/service_client.h"

namespace {

constexpr UINT kTerminateMessage = WM_USER + 2; // what the tray program answers to

void Record(const std::wstring& call)
{
    wchar_t path[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"VELMO_STANDIN_LOG", path, MAX_PATH))
        return;
    if (FILE* f = _wfopen(path, L"a")) {
        std::fwprintf(f, L"%ls\n", call.c_str());
        std::fclose(f);
    }
}

// --- velmosvc ---------------------------------------------------------------

SERVICE_STATUS_HANDLE g_hStatus = nullptr;
UniqueKernelHandle g_hStop;

void Report(DWORD state)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(g_hStatus, &status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD, void*, void*)
{
    if (control != SERVICE_CONTROL_STOP)
        return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
    SetEvent(g_hStop.get());
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**)
{
    g_hStatus = RegisterServiceCtrlHandlerExW(kServiceName, ControlHandler, nullptr);
    if (!g_hStatus)
        return;
    g_hStop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Report(SERVICE_RUNNING);
    WaitForSingleObject(g_hStop.get(), INFINITE);
    Report(SERVICE_STOPPED);
}

int InstallService()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    UniqueScHandle hManager = OpenScManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!hManager)
        return static_cast<int>(GetLastError());
    UniqueScHandle hService(CreateServiceW(hManager.get(), kServiceName, L"Velmorin Service", SERVICE_QUERY_STATUS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           command.c_str(), nullptr, nullptr, L"", nullptr, nullptr));
    if (!hService)
        return static_cast<int>(GetLastError());
    std::wprintf(L"%ls is installed.\n", kServiceName);
    return 0;
}

int RemoveService()
{
    OpenedService opened =
        OpenScService(kServiceName, SC_MANAGER_CONNECT, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!opened.hService)
        return static_cast<int>(GetLastError());
    const SC_HANDLE hService = opened.hService.get();
    SERVICE_STATUS status = {};
    if (ControlService(hService, SERVICE_CONTROL_STOP, &status)) {
        for (int poll = 0; poll < 100 && status.dwCurrentState != SERVICE_STOPPED; ++poll) {
            Sleep(100);
            if (!QueryServiceStatus(hService, &status))
                break;
        }
    }
    if (!DeleteService(hService))
        return static_cast<int>(GetLastError());
    std::wprintf(L"%ls is removed.\n", kServiceName);
    return 0;
}

int ServiceProgram(const std::wstring& option)
{
    if (option == L"-install")
        return InstallService();
    if (option == L"-remove")
        return RemoveService();
    std::wstring name = kServiceName; // the table takes a writable name
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

// --- velmorinw --------------------------------------------------------------

bool g_bHold = false;

LRESULT CALLBACK TrayProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kTerminateMessage && !g_bHold) {
        DestroyWindow(hWnd);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hWnd, message, wParam, lParam);
}

// Records the call only once the window exists, so that a test that waits
// for the record knows that the window can be found.
int RunTray(const std::wstring& call)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = TrayProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VELMORINW";
    RegisterClassExW(&wc);
    if (!CreateWindowExW(0, wc.lpszClassName, L"velmorinw", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                         nullptr, nullptr, wc.hInstance, nullptr))
        return 1;
    Record(call);
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

int TrayProgram(const std::wstring& call, const std::wstring& option)
{
    if (option == L"-install")
        return 1;
    if (option == L"-uninstall") {
        RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKeyPath);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        return 0;
    }
    if (option == L"-updateprep" || option == L"-terminate") {
        if (IsServiceRunning())
            StopServiceAndWait();
        if (HWND running = FindWindowW(L"VELMORINW", L"velmorinw"))
            SendMessageW(running, kTerminateMessage, 0, 0);
        return 0;
    }
    if (option == L"-start")
        return StartServiceAndWait() ? 0 : 1;
    g_bHold = option == L"-hold";
    return RunTray(call);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::wstring self = argv[0];
    std::wstring program = self.substr(self.find_last_of(L"\\/") + 1);
    program = program.substr(0, program.find(L'.'));
    std::wstring option = argc > 1 ? argv[1] : L"";
    std::wstring call = program + (option.empty() ? L"" : L" " + option);
    if (_wcsicmp(program.c_str(), L"velmosvc") == 0) {
        Record(call);
        return ServiceProgram(option);
    }
    if (option != L"-tray" && option != L"-hold")
        Record(call);
    return TrayProgram(call, option);
}

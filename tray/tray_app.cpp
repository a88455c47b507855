#include "tray/tray_app.h"

#include <commctrl.h>
#include <objbase.h>

#include <string>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/unique_handle.h"
#include "tray/logic/tray_switches.h"
#include "tray/res/resource.h"
#include "tray/service_client.h"
#include "tray/startup_task.h"
#include "tray/tray_window.h"
#include "tray/update.h"

HINSTANCE g_hInstance = nullptr;

namespace {
constexpr int kTrayStringChars = 384;
// Loaded once at start-up; a running instance is found by both.
wchar_t g_szTitle[kTrayStringChars] = {};
wchar_t g_szWindowClass[kTrayStringChars] = {};

// Every exit path after a successful COM initialisation leaves it again; a
// failed one has nothing to leave.
class ComApartment {
public:
    ComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT m_hr;
};

void RegisterTrayClass(HINSTANCE hInstance)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = TrayWndProc;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_APP));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = g_szWindowClass;
    wc.hIconSm = LoadIconW(hInstance, MAKEINTRESOURCEW(IDI_APP_SMALL));
    RegisterClassExW(&wc);
}

// "-updateprep" and "-terminate": the service stops and a running instance
// closes, so that files can be replaced.
int CloseRunningInstance()
{
    DebugPrint(L"Closing velmorinw and stopping service");
    if (IsServiceRunning() && !StopServiceAndWait())
        DebugPrint(L"Service failed to stop");
    if (HWND running = FindWindowW(g_szWindowClass, g_szTitle)) {
        DebugPrint(L"Instructing instance to terminate");
        SendMessageW(running, UWM_TERMINATE, 0, 0);
    }
    return 0;
}

int Uninstall()
{
    DebugPrint(L"Uninstalling by -uninstall");
    if (!DeleteStartupTask()) {
        DebugPrint(L"ERROR removing Task Scheduler task");
        return 1;
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, kSettingsKeyPath);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
    return 0;
}

int RunTray(HINSTANCE hInstance, bool startInTray)
{
    // Tells other programs that a tray instance runs; held to the end.
    static UniqueKernelHandle s_hRunningEvent(
        CreateEventW(nullptr, FALSE, FALSE, L"Global\\" VELMO_PRODUCT_NAME L"Running"));
    g_hInstance = hInstance;

    if (HWND running = FindWindowW(g_szWindowClass, g_szTitle)) {
        DebugPrint(L"Existing instance found, invoking settings dialog of it, then exiting new instance");
        SendMessageW(running, UWM_TRAY_CALLBACK, 0, WM_LBUTTONUP);
        return 0;
    }

    g_hUpdateAvailableEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hWnd = CreateWindowExW(0, g_szWindowClass, g_szTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT,
                                0, nullptr, nullptr, hInstance, nullptr);
    if (!hWnd)
        return 0;
    SendMessageW(hWnd, UWM_ADD_ICON, 0, 0);
    if (!startInTray)
        SendMessageW(hWnd, UWM_TRAY_CALLBACK, 0, WM_LBUTTONUP);

    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
} // namespace

int RunTrayProgram(HINSTANCE hInstance)
{
    // The settings dialog's links need the link class of Common Controls 6.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    LoadStringW(hInstance, IDS_APP_TITLE, g_szTitle, kTrayStringChars);
    LoadStringW(hInstance, IDS_WINDOW_CLASS, g_szWindowClass, kTrayStringChars);
    RegisterTrayClass(hInstance);

    std::wstring commandLine = GetCommandLineW();
    ComApartment com;
    wchar_t ownPath[520] = {};
    bool startInTray = false;
    GetModuleFileNameW(nullptr, ownPath, 520);

    switch (FindTraySwitch(commandLine)) {
    case TraySwitch::Install:
        if (!CreateStartupTask(kStartupTaskName, ownPath, L"-tray")) {
            DebugPrint(L"ERROR: Could not create startup task. Make sure Task Scheduler service is started.");
            return 1;
        }
        return 0;
    case TraySwitch::Uninstall: return Uninstall();
    case TraySwitch::UpdatePrep:
    case TraySwitch::Terminate: return CloseRunningInstance();
    case TraySwitch::Stop:
        // Spelt so since the first release; whoever reads the trace may look for it.
        DebugPrint(L"velmorinw -stio");
        return StopServiceAndWait() ? 0 : 1;
    case TraySwitch::Start:
        DebugPrint(L"velmorinw -start");
        return StartServiceAndWait() ? 0 : 1;
    case TraySwitch::Tray:
        DebugPrint(L"velmorinw -tray");
        startInTray = true;
        break;
    case TraySwitch::None: break;
    }
    return RunTray(hInstance, startInTray);
}

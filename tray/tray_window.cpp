#include "tray/tray_window.h"

#include <shellapi.h>

#include <cwchar>
#include <optional>
#include <string>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "tray/logic/tray_tooltip.h"
#include "tray/profiles_dialog.h"
#include "tray/res/resource.h"
#include "tray/service_client.h"
#include "tray/service_request_thread.h"
#include "tray/settings_dialog.h"
#include "tray/status_window.h"
#include "tray/tray_app.h"
#include "tray/update.h"
#include "tray/web_site.h"

namespace {
constexpr UINT kIconTimeoutMs = 10000;
constexpr UINT kServicePollMs = 2500;
constexpr UINT kUpdateCheckMs = 4 * 60 * 60 * 1000;
constexpr UINT kUpdateResultPollMs = 1000;
constexpr UINT kIconRetryMs = 1000;
constexpr int kIconTries = 30;

UINT g_uTaskbarCreatedMessage = 0;
HMENU g_hTrayMenu = nullptr;
HMENU g_hTrayPopup = nullptr;
bool g_bLastServiceRunning = false;
bool g_bPostUpdateBalloonShown = false;
bool g_bUpdateBalloonShown = false;
int g_iconTries = 0;
// The start or stop chosen in the menu, while its thread runs: the tooltip
// says so, the menu offers neither, and the poll leaves the tooltip alone.
std::optional<ServiceRequest> g_requestUnderWay;

CSettingsStore& UserSettings()
{
    static CSettingsStore store(HKEY_CURRENT_USER);
    return store;
}

NOTIFYICONDATAW IconData(HWND hWnd)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = hWnd;
    data.uID = TRAY_ICON_ID;
    data.uCallbackMessage = UWM_TRAY_CALLBACK;
    data.uTimeout = kIconTimeoutMs;
    return data;
}

// The thread runs on its own and reports through messages and events: its
// handle is not kept.
void StartDetachedThread(LPTHREAD_START_ROUTINE routine, void* parameter)
{
    UniqueKernelHandle thread(CreateThread(nullptr, 0, routine, parameter, 0, nullptr));
}

void SetTip(NOTIFYICONDATAW& data, const std::wstring& tip)
{
    wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
}

void ShowTip(HWND hWnd, const std::wstring& tip)
{
    NOTIFYICONDATAW data = IconData(hWnd);
    data.uFlags = NIF_TIP;
    SetTip(data, tip);
    g_pfnShellNotifyIcon(NIM_MODIFY, &data);
}

void PostServiceState(HWND hWnd)
{
    g_bLastServiceRunning = IsServiceRunning();
    PostMessageW(hWnd, UWM_SERVICE_STATE_CHANGE, g_bLastServiceRunning ? 1 : 0, 0);
}

// An icon that is there already (the taskbar was not re-created after all)
// counts as placed.
bool PlaceIcon(HWND hWnd)
{
    NOTIFYICONDATAW data = IconData(hWnd);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.hIcon = LoadIconW(g_hInstance, MAKEINTRESOURCEW(IDI_APP));
    SetTip(data, BuildTrayTooltip(std::nullopt));
    return g_pfnShellNotifyIcon(NIM_ADD, &data) || g_pfnShellNotifyIcon(NIM_MODIFY, &data);
}

// At log-on the tray program can start before the taskbar takes icons: it
// tries again every second for a while, and "TaskbarCreated" adds the icon
// whenever the taskbar comes later.
void AddIcon(HWND hWnd)
{
    DebugPrint(L"UWM_ADD_ICON");
    if (PlaceIcon(hWnd)) {
        KillTimer(hWnd, IDT_ADD_ICON_RETRY);
    } else {
        DebugPrint(L"Tray icon not taken by the taskbar, trying again every %u ms", kIconRetryMs);
        g_iconTries = 1;
        SetTimer(hWnd, IDT_ADD_ICON_RETRY, kIconRetryMs, nullptr);
    }
    PostServiceState(hWnd);
}

void RetryAddIcon(HWND hWnd)
{
    ++g_iconTries;
    if (PlaceIcon(hWnd)) {
        KillTimer(hWnd, IDT_ADD_ICON_RETRY);
        DebugPrint(L"Tray icon added at try %d", g_iconTries);
        PostServiceState(hWnd);
    } else if (g_iconTries >= kIconTries) {
        KillTimer(hWnd, IDT_ADD_ICON_RETRY);
        DebugPrint(L"ERROR tray icon not taken after %d tries, waiting for TaskbarCreated", g_iconTries);
    }
}

void ShowServiceState(HWND hWnd, bool running)
{
    DebugPrint(L"UWM_SERVICE_STATE_CHANGE");
    // An icon added again meanwhile still says what is under way.
    ShowTip(hWnd, g_requestUnderWay ? BuildTrayTooltip(*g_requestUnderWay) : BuildTrayTooltip(running));
}

void BeginServiceRequest(HWND hWnd, ServiceRequest request)
{
    g_requestUnderWay = request;
    ShowTip(hWnd, BuildTrayTooltip(request));
    RunServiceRequest(hWnd, UWM_SERVICE_REQUEST_DONE, request);
}

// The result is not shown: the tooltip shows the state the service is in.
void EndServiceRequest(HWND hWnd)
{
    g_requestUnderWay.reset();
    PostServiceState(hWnd);
}

void ShowBalloon(HWND hWnd, const wchar_t* title, const wchar_t* text)
{
    NOTIFYICONDATAW data = IconData(hWnd);
    data.uFlags = NIF_INFO;
    wcsncpy(data.szInfoTitle, title, 62);
    wcsncpy(data.szInfo, text, std::size(data.szInfo) - 1);
    data.dwInfoFlags = 0;
    g_pfnShellNotifyIcon(NIM_MODIFY, &data);
}

void OpenSettingsDialog()
{
    StartDetachedThread(VelmorinDialogThread, nullptr);
}

void ShowTrayMenu(HWND hWnd)
{
    if (!g_hTrayPopup)
        return;
    bool running = IsServiceRunning();
    const bool idle = !g_requestUnderWay;
    EnableMenuItem(g_hTrayPopup, ID_TRAY_START_SERVICE, MF_BYCOMMAND | (idle && !running ? MF_ENABLED : MF_GRAYED | MF_DISABLED));
    EnableMenuItem(g_hTrayPopup, ID_TRAY_STOP_SERVICE, MF_BYCOMMAND | (idle && running ? MF_ENABLED : MF_GRAYED | MF_DISABLED));

    SetForegroundWindow(hWnd);
    POINT cursor = {};
    GetCursorPos(&cursor);
    UINT command = static_cast<UINT>(
        TrackPopupMenu(g_hTrayPopup, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, hWnd, nullptr));
    SendMessageW(hWnd, WM_NULL, 0, 0);

    switch (command) {
    case ID_TRAY_EXIT: DestroyWindow(hWnd); break;
    case ID_TRAY_OPEN: OpenSettingsDialog(); break;
    case ID_TRAY_SHOW_STATUS: StartDetachedThread(StatusWindowThread, nullptr); break;
    case ID_TRAY_PROFILES: StartDetachedThread(ProfilesDialogThread, nullptr); break;
    case ID_TRAY_START_SERVICE: BeginServiceRequest(hWnd, ServiceRequest::Start); break;
    case ID_TRAY_STOP_SERVICE: BeginServiceRequest(hWnd, ServiceRequest::Stop); break;
    default: break;
    }
}

void OnTrayCallback(HWND hWnd, LPARAM event)
{
    switch (event) {
    case WM_LBUTTONUP: OpenSettingsDialog(); break;
    case WM_RBUTTONUP: ShowTrayMenu(hWnd); break;
    case NIN_BALLOONHIDE:
        DebugPrint(L"NIN_BALLOONHIDE");
        g_bPostUpdateBalloonShown = g_bUpdateBalloonShown = false;
        break;
    case NIN_BALLOONTIMEOUT:
        DebugPrint(L"NIN_BALLOONTIMEOUT");
        g_bPostUpdateBalloonShown = g_bUpdateBalloonShown = false;
        break;
    case NIN_BALLOONUSERCLICK:
        DebugPrint(L"NIM_BALLOONUSERCLICK");
        if (g_bPostUpdateBalloonShown) {
            ShellExecuteW(nullptr, nullptr, VELMO_WEB_SITE_URL L"/portfolio/velmorin/#changes", nullptr, nullptr,
                          SW_SHOW);
            g_bPostUpdateBalloonShown = false;
        } else if (g_bUpdateBalloonShown) {
            DownloadAndRunInstaller();
            g_bUpdateBalloonShown = false;
        }
        break;
    default: break;
    }
}

void StartUpdateCheck(HWND hWnd)
{
    ResetEvent(g_hUpdateAvailableEvent);
    ResetEvent(g_hUpdateCheckDoneEvent);
    SetTimer(hWnd, IDT_UPDATE_RESULT, kUpdateResultPollMs, nullptr);
    StartDetachedThread(UpdateCheckThread, g_hUpdateCheckDoneEvent);
}

void HandleUpdateResult(HWND hWnd)
{
    if (WaitForSingleObject(g_hUpdateCheckDoneEvent, 0) != WAIT_OBJECT_0)
        return; // still running, or failed: the next check re-arms the timer
    DebugPrint(L"Update check finished. Handling results.");
    if (PackVersion(GetLatestVersion().c_str()) > PackVersion(APP_VERSION)) {
        DebugPrint(L"Update available. Signaling.");
        SetEvent(g_hUpdateAvailableEvent);
        PostMessageW(hWnd, UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION, 0, 0);
    } else {
        ResetEvent(g_hUpdateAvailableEvent);
    }
    ResetEvent(g_hUpdateCheckDoneEvent);
    KillTimer(hWnd, IDT_UPDATE_RESULT);
}

// The program runs elevated, and Windows drops messages that less privileged
// processes send it. Explorer's "TaskbarCreated" must get through, or the
// icon never comes back after Explorer restarts; re-adding the icon is all it
// does. The program's own messages stay closed to such senders: the icon's
// callback message also carries balloon clicks, which start the elevated
// installer, and UWM_TERMINATE closes the program.
void AllowShellMessages(HWND hWnd)
{
    CHANGEFILTERSTRUCT status = {};
    status.cbSize = sizeof(status);
    if (!g_pfnChangeWindowMessageFilterEx(hWnd, g_uTaskbarCreatedMessage, MSGFLT_ALLOW, &status))
        DebugPrint(L"ERROR allowing TaskbarCreated through the message filter: %lu", GetLastError());
}

void OnCreate(HWND hWnd)
{
    if (!g_uTaskbarCreatedMessage) {
        g_uTaskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
        g_hTrayMenu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_TRAY_MENU));
        g_hTrayPopup = g_hTrayMenu ? GetSubMenu(g_hTrayMenu, 0) : nullptr;
        g_hUpdateCheckDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    AllowShellMessages(hWnd);
    SetTimer(hWnd, IDT_SERVICE_STATE, kServicePollMs, nullptr);
    SetTimer(hWnd, IDT_UPDATE_CHECK, kUpdateCheckMs, nullptr);
    PostMessageW(hWnd, WM_TIMER, IDT_UPDATE_CHECK, 0);

    if (UserSettings().GetBool(kUpdateFinishedValueName)) {
        PostMessageW(hWnd, UWM_SHOW_POST_UPDATE_NOTIFICATION, 0, 0);
        UserSettings().WriteBool(kUpdateFinishedValueName, false);
    }
}

void OnTimer(HWND hWnd, UINT_PTR id)
{
    switch (id) {
    case IDT_UPDATE_CHECK: PostMessageW(hWnd, UWM_CHECK_FOR_UPDATE, 0, 0); break;
    case IDT_UPDATE_RESULT: HandleUpdateResult(hWnd); break;
    case IDT_ADD_ICON_RETRY: RetryAddIcon(hWnd); break;
    case IDT_SERVICE_STATE: {
        if (g_requestUnderWay)
            break;
        bool running = IsServiceRunning();
        if (running != g_bLastServiceRunning) {
            PostMessageW(hWnd, UWM_SERVICE_STATE_CHANGE, running ? 1 : 0, 0);
            g_bLastServiceRunning = running;
        }
        break;
    }
    default: break;
    }
}
} // namespace

ShellNotifyIconCall g_pfnShellNotifyIcon = Shell_NotifyIconW;
MessageFilterCall g_pfnChangeWindowMessageFilterEx = ChangeWindowMessageFilterEx;

LRESULT CALLBACK TrayWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: OnCreate(hWnd); return 0;
    case WM_TIMER: OnTimer(hWnd, wParam); return 0;
    case UWM_ADD_ICON: AddIcon(hWnd); return 0;
    case UWM_SERVICE_STATE_CHANGE: ShowServiceState(hWnd, wParam == 1); return 0;
    case UWM_SERVICE_REQUEST_DONE: EndServiceRequest(hWnd); return 0;
    case UWM_TRAY_CALLBACK: OnTrayCallback(hWnd, lParam); return 0;
    case UWM_CHECK_FOR_UPDATE: StartUpdateCheck(hWnd); return 0;
    case UWM_SHOW_POST_UPDATE_NOTIFICATION: {
        DebugPrint(L"UWM_SHOW_POST_UPDATE_NOTIFICATION");
        wchar_t text[256];
        swprintf(text, std::size(text), L"Newly installed version is %ls. Click here for the change log.", APP_VERSION);
        ShowBalloon(hWnd, VELMO_PRODUCT_NAME L" Updated", text);
        g_bPostUpdateBalloonShown = true;
        return 0;
    }
    case UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION:
        DebugPrint(L"UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION");
        ShowBalloon(hWnd, L"Update for " VELMO_PRODUCT_NAME L" is available",
                    L"Click here for a single-click product update.");
        g_bUpdateBalloonShown = true;
        return 0;
    case UWM_TERMINATE: DestroyWindow(hWnd); return 0;
    case WM_DESTROY: {
        NOTIFYICONDATAW data = IconData(hWnd);
        g_pfnShellNotifyIcon(NIM_DELETE, &data);
        PostQuitMessage(0);
        return 0;
    }
    default:
        if (message == g_uTaskbarCreatedMessage && message != 0) {
            DebugPrint(L"TaskbarCreateMessage");
            PostMessageW(hWnd, UWM_ADD_ICON, 0, 0);
            return 0;
        }
        return DefWindowProcW(hWnd, message, wParam, lParam);
    }
}

DWORD WINAPI VelmorinDialogThread(LPVOID)
{
    DebugPrint(L"VelmorinDialogThread");
    DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsDlgProc, 0);
    return 0;
}

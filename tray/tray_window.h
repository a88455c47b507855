#pragma once
// The hidden tray window: icon, tooltip, menu, balloons and the update cycle.
#include <windows.h>
#include <shellapi.h>

#include "tray/res/resource.h"

// Private messages of the tray window (WM_USER + n); 1025 and 1026 are also
// sent by a second instance of the program.
enum TrayMessage : UINT {
    UWM_TRAY_CALLBACK = WM_USER + 1,
    UWM_TERMINATE = WM_USER + 2,
    UWM_ADD_ICON = WM_USER + 3,
    UWM_SHOW_POST_UPDATE_NOTIFICATION = WM_USER + 4,
    UWM_SHOW_UPDATE_AVAILABLE_NOTIFICATION = WM_USER + 5,
    UWM_CHECK_FOR_UPDATE = WM_USER + 6,
    UWM_SERVICE_STATE_CHANGE = WM_USER + 7,
    // A start or stop chosen in the menu has ended (its thread posts it):
    // wParam the ServiceRequest, lParam 1 when it succeeded.
    UWM_SERVICE_REQUEST_DONE = WM_USER + 8,
};

inline constexpr UINT TRAY_ICON_ID = 4627;
// IDT_UPDATE_RESULT (33860) is in resource.h: the settings dialog uses it too.
inline constexpr UINT_PTR IDT_UPDATE_CHECK = 33862;
inline constexpr UINT_PTR IDT_SERVICE_STATE = 33863;
// Tries to add the icon again while the taskbar does not take it.
inline constexpr UINT_PTR IDT_ADD_ICON_RETRY = 33864;

// Calls whose behaviour on a real desktop Wine cannot show (a taskbar that
// refuses icons, the filter for messages of less privileged processes);
// tests replace them with recording doubles.
using ShellNotifyIconCall = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);
extern ShellNotifyIconCall g_pfnShellNotifyIcon;
using MessageFilterCall = BOOL(WINAPI*)(HWND hWnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT status);
extern MessageFilterCall g_pfnChangeWindowMessageFilterEx;

LRESULT CALLBACK TrayWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Runs one settings dialog; the parameter is not used.
DWORD WINAPI VelmorinDialogThread(LPVOID);

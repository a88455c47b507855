#include "tray/status_window.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/status_text.h"
#include "common/win32/processor_topology.h"
#include "common/win32/unique_handle.h"
#include "tray/res/resource.h"
#include "tray/single_window.h"
#include "tray/status_window_text.h"

namespace {
constexpr UINT kRefreshMs = 1000;
// A reader thread has put its report into `incoming`.
constexpr UINT UWM_STATUS_READ = WM_APP + 1;
constexpr int kMargin = 8;
constexpr int kNumberColumnWidth = 80;
constexpr int kMinProcessColumnWidth = 120;

struct Column {
    const wchar_t* title;
    int format;
};
constexpr Column kColumns[] = {
    {L"Process", LVCFMT_LEFT}, {L"PID", LVCFMT_RIGHT}, {L"TID", LVCFMT_RIGHT}, {L"Usage", LVCFMT_RIGHT}};
// After them while the service has per-program profiles.
constexpr Column kProfileColumn = {L"Profile", LVCFMT_LEFT};
constexpr int kProfileColumnIndex = static_cast<int>(std::size(kColumns));
// Last, on a machine of several processor groups: the group and mask each
// thread was given.
constexpr Column kGivenColumn = {L"Given", LVCFMT_LEFT};

// The open window, claimed when it is created: a second one brings it forward.
std::atomic<HWND> g_hStatusWindow{nullptr};

// Lives on its thread's stack until the window is gone and its last read
// has ended.
struct StatusWindow {
    HWND hWnd = nullptr;
    HWND hText = nullptr;
    HWND hList = nullptr;
    UniqueFont font;
    // Read once: the words for the prioritized processors come from it.
    TopologyResult machine;
    std::wstring shownText;
    bool profileColumn = false;
    bool givenColumn = false;
    // The read in flight: at most one, so a slow service is never asked twice
    // at once. `incoming` belongs to the reader while it runs.
    UniqueKernelHandle reader;
    StatusReport incoming;
};

StatusWindow* WindowOf(HWND hWnd) { return reinterpret_cast<StatusWindow*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA)); }

// The pipe read can take seconds: it runs here, not on the window's thread.
DWORD WINAPI ReadStatusThread(LPVOID parameter)
{
    auto* window = static_cast<StatusWindow*>(parameter);
    window->incoming = g_pfnQueryStatusReport(kStatusTimeoutMs);
    PostMessageW(window->hWnd, UWM_STATUS_READ, 0, 0);
    return 0;
}

void StartRead(StatusWindow& w)
{
    if (!w.reader)
        w.reader.reset(CreateThread(nullptr, 0, ReadStatusThread, &w, 0, nullptr));
}

int TextHeight(const StatusWindow& w, int width)
{
    UniqueWindowDc dc = GetWindowDc(w.hText);
    const HDC hDc = dc.get().handle;
    UniqueSelection font =
        SelectIntoDc(hDc, w.font ? static_cast<HGDIOBJ>(w.font.get()) : GetStockObject(DEFAULT_GUI_FONT));
    RECT rect = {0, 0, width, 0};
    DrawTextW(hDc, w.shownText.c_str(), -1, &rect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
    return rect.bottom;
}

// The text takes the height it needs; the list fills the rest, its process
// column taking the width the number columns leave.
void Layout(StatusWindow& w)
{
    RECT client = {};
    GetClientRect(w.hWnd, &client);
    const int width = std::max(0, static_cast<int>(client.right) - 2 * kMargin);
    const int textHeight = TextHeight(w, width);
    MoveWindow(w.hText, kMargin, kMargin, width, textHeight, TRUE);
    const int listTop = 2 * kMargin + textHeight;
    MoveWindow(w.hList, kMargin, listTop, width, std::max(0, static_cast<int>(client.bottom) - listTop - kMargin),
               TRUE);
    RECT list = {};
    GetClientRect(w.hList, &list);
    const int columns = static_cast<int>(std::size(kColumns)) + (w.profileColumn ? 1 : 0) + (w.givenColumn ? 1 : 0);
    const int numbers = kNumberColumnWidth * (columns - 1);
    SendMessageW(w.hList, LVM_SETCOLUMNWIDTH, 0,
                 MAKELPARAM(std::max(kMinProcessColumnWidth, static_cast<int>(list.right) - numbers), 0));
}

std::wstring ItemText(HWND hList, int item, int column)
{
    wchar_t text[512] = {};
    LVITEMW lvi = {};
    lvi.iSubItem = column;
    lvi.pszText = text;
    lvi.cchTextMax = static_cast<int>(std::size(text));
    SendMessageW(hList, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lvi));
    return text;
}

// Rows are rewritten in place, and only texts that changed: the list keeps
// its selection and scroll position and does not flicker every second.
void ShowRows(HWND hList, const std::vector<PinnedThreadStatus>& rows, bool profileColumn, bool givenColumn)
{
    const int wanted = static_cast<int>(rows.size());
    int count = static_cast<int>(SendMessageW(hList, LVM_GETITEMCOUNT, 0, 0));
    for (; count > wanted; --count)
        SendMessageW(hList, LVM_DELETEITEM, count - 1, 0);
    for (int i = 0; i < wanted; ++i) {
        const PinnedThreadStatus& row = rows[static_cast<std::size_t>(i)];
        std::vector<std::wstring> texts = {row.processName, std::to_wstring(row.processId),
                                           std::to_wstring(row.threadId), UsageText(row.usage)};
        if (profileColumn)
            texts.push_back(row.profile.empty() ? L"(main)" : row.profile);
        if (givenColumn)
            texts.push_back(GroupMaskText(row.given));
        const int columns = static_cast<int>(texts.size());
        if (i >= count) {
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = i;
            item.pszText = const_cast<wchar_t*>(L"");
            SendMessageW(hList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        }
        for (int column = 0; column < columns; ++column) {
            const std::wstring& text = texts[static_cast<std::size_t>(column)];
            if (i < count && ItemText(hList, i, column) == text)
                continue;
            LVITEMW item = {};
            item.iSubItem = column;
            item.pszText = const_cast<wchar_t*>(text.c_str());
            SendMessageW(hList, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
        }
    }
}

void InsertColumn(HWND hList, int index, const Column& what)
{
    LVCOLUMNW column = {};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
    column.fmt = what.format;
    column.cx = kNumberColumnWidth;
    column.pszText = const_cast<wchar_t*>(what.title);
    column.iSubItem = index;
    SendMessageW(hList, LVM_INSERTCOLUMNW, index, reinterpret_cast<LPARAM>(&column));
}

void ShowReport(StatusWindow& w, const StatusReport& report)
{
    std::wstring text = StatusWindowText(report, w.machine);
    if (text != w.shownText) {
        w.shownText = std::move(text);
        SetWindowTextW(w.hText, w.shownText.c_str());
        Layout(w);
    }
    const bool profiles = report.error == NO_ERROR && !report.status.settings.profiles.empty();
    if (profiles != w.profileColumn) {
        w.profileColumn = profiles;
        if (profiles)
            InsertColumn(w.hList, kProfileColumnIndex, kProfileColumn);
        else
            SendMessageW(w.hList, LVM_DELETECOLUMN, kProfileColumnIndex, 0);
        Layout(w);
    }
    const bool given = report.error == NO_ERROR && MachineGroups(report.status).size() > 1;
    if (given != w.givenColumn) {
        w.givenColumn = given;
        const int index = kProfileColumnIndex + (w.profileColumn ? 1 : 0);
        if (given)
            InsertColumn(w.hList, index, kGivenColumn);
        else
            SendMessageW(w.hList, LVM_DELETECOLUMN, index, 0);
        Layout(w);
    }
    ShowRows(w.hList, StatusWindowRows(report), w.profileColumn, w.givenColumn);
}

void OnStatusRead(StatusWindow& w)
{
    if (!w.reader)
        return;
    // Posting was the reader's last act: this wait only sees it out.
    WaitForSingleObject(w.reader.get(), INFINITE);
    w.reader.reset();
    ShowReport(w, w.incoming);
}

void CreateList(StatusWindow& w, HINSTANCE instance)
{
    w.hList = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0,
                              0, 0, 0, w.hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS_LIST)),
                              instance, nullptr);
    SendMessageW(w.hList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
        InsertColumn(w.hList, i, kColumns[i]);
}

LRESULT OnCreate(HWND hWnd, StatusWindow& w)
{
    if (!ClaimSingleWindow(g_hStatusWindow, hWnd, L"Status window already open, bringing it to the front"))
        return -1;
    auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hWnd, GWLP_HINSTANCE));
    w.hText = CreateWindowExW(0, L"STATIC", L"Asking the service...", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                              0, 0, 0, hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS_TEXT)), instance,
                              nullptr);
    w.shownText = L"Asking the service...";
    w.machine = QueryProcessorTopology();
    CreateList(w, instance);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
        w.font.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    if (w.font) {
        SendMessageW(w.hText, WM_SETFONT, reinterpret_cast<WPARAM>(w.font.get()), FALSE);
        SendMessageW(w.hList, WM_SETFONT, reinterpret_cast<WPARAM>(w.font.get()), FALSE);
    }
    SetTimer(hWnd, IDT_STATUS_REFRESH, kRefreshMs, nullptr);
    StartRead(w);
    return 0;
}

LRESULT CALLBACK StatusWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* w = static_cast<StatusWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        w->hWnd = hWnd;
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    }
    StatusWindow* w = WindowOf(hWnd);
    if (!w)
        return DefWindowProcW(hWnd, message, wParam, lParam);
    switch (message) {
    case WM_CREATE: return OnCreate(hWnd, *w);
    case WM_SIZE:
        if (w->hList)
            Layout(*w);
        return 0;
    case WM_GETMINMAXINFO:
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {420, 320};
        return 0;
    case WM_TIMER:
        if (wParam == IDT_STATUS_REFRESH)
            StartRead(*w);
        return 0;
    case UWM_STATUS_READ: OnStatusRead(*w); return 0;
    case WM_DESTROY: {
        KillTimer(hWnd, IDT_STATUS_REFRESH);
        ReleaseSingleWindow(g_hStatusWindow, hWnd);
        PostQuitMessage(0);
        return 0;
    }
    default: return DefWindowProcW(hWnd, message, wParam, lParam);
    }
}

// Centred on the work area of the screen the user just clicked on (the
// tray's), and no larger than it.
RECT InitialRect()
{
    constexpr int kWidth = 640;
    constexpr int kHeight = 540;
    POINT cursor = {};
    GetCursorPos(&cursor);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    RECT work = {0, 0, kWidth, kHeight};
    if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor))
        work = monitor.rcWork;
    const int width = std::min(kWidth, static_cast<int>(work.right - work.left));
    const int height = std::min(kHeight, static_cast<int>(work.bottom - work.top));
    const int left = work.left + (work.right - work.left - width) / 2;
    const int top = work.top + (work.bottom - work.top - height) / 2;
    return {left, top, left + width, top + height};
}

ATOM RegisterStatusClass(HINSTANCE instance)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = StatusWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP));
    wc.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_SMALL));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kStatusWindowClass;
    return RegisterClassExW(&wc);
}
} // namespace

StatusReportQuery g_pfnQueryStatusReport = QueryStatusReport;

DWORD WINAPI StatusWindowThread(LPVOID)
{
    DebugPrint(L"StatusWindowThread");
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    static const ATOM s_class = RegisterStatusClass(instance);
    if (!s_class)
        return 0;
    StatusWindow window;
    const RECT rect = InitialRect();
    HWND hWnd = CreateWindowExW(0, kStatusWindowClass, kStatusWindowTitle, WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, &window);
    if (!hWnd)
        return 0;
    ShowWindow(hWnd, SW_SHOW);
    SetForegroundWindow(hWnd);
    MSG msg = {};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // The reader writes into this frame: it must end before the frame does.
    if (window.reader)
        WaitForSingleObject(window.reader.get(), INFINITE);
    return 0;
}

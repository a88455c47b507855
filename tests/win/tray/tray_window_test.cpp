// The tray window in this process, with the taskbar and the message filter
// replaced by recording doubles: Wine has neither a taskbar that refuses
// icons nor the privilege isolation that drops messages from less privileged
// senders.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/win/support/deadline.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/tray/update_test_support.h"
#include "tray/tray_app.h"
#include "tray/tray_window.h"

namespace {

struct FilterCall {
    HWND window;
    UINT message;
    DWORD action;
    bool operator==(const FilterCall&) const = default;
};

// The taskbar as the tray window meets it: it takes icons from its
// `readyAtAdd`-th NIM_ADD call on, and refuses to add an icon it shows.
struct FakeTaskbar {
    int readyAtAdd = 1;
    bool iconShown = false;
    int adds = 0;
};
FakeTaskbar* g_taskbar = nullptr;
std::vector<FilterCall>* g_filterCalls = nullptr;

BOOL WINAPI RecordNotifyIcon(DWORD message, PNOTIFYICONDATAW)
{
    FakeTaskbar& taskbar = *g_taskbar;
    switch (message) {
    case NIM_ADD:
        if (++taskbar.adds < taskbar.readyAtAdd || taskbar.iconShown)
            return FALSE;
        taskbar.iconShown = true;
        return TRUE;
    case NIM_DELETE:
        return std::exchange(taskbar.iconShown, false);
    default:
        return taskbar.adds >= taskbar.readyAtAdd && taskbar.iconShown;
    }
}

BOOL WINAPI RecordFilter(HWND hWnd, UINT message, DWORD action, PCHANGEFILTERSTRUCT)
{
    g_filterCalls->push_back({hWnd, message, action});
    return TRUE;
}

// The window runs on the test's thread: the waits below pump its messages.
class TrayWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started());
        SetUserDword(L"UpdateChecksDisabled", 1); // no request leaves the machine
        DeleteUserValue(L"UpdateFinished");
        g_taskbar = &m_taskbar;
        g_filterCalls = &m_filterCalls;
        g_pfnShellNotifyIcon = RecordNotifyIcon;
        g_pfnChangeWindowMessageFilterEx = RecordFilter;
        g_hInstance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = TrayWndProc;
        wc.hInstance = g_hInstance;
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
    }

    void TearDown() override
    {
        if (m_hWnd)
            Close();
        PumpUntil([] { return false; }, 0);
        g_pfnShellNotifyIcon = Shell_NotifyIconW;
        g_pfnChangeWindowMessageFilterEx = ChangeWindowMessageFilterEx;
        DeleteUserValue(L"UpdateChecksDisabled");
    }

    // Creates the window and adds its icon, as the program's start does.
    void Start()
    {
        m_windowFrom = m_trace.Count();
        m_hWnd = CreateWindowExW(0, kClass, L"velmorinw test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                 nullptr, nullptr, g_hInstance, nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        SendMessageW(m_hWnd, UWM_ADD_ICON, 0, 0);
    }

    // Every window starts an update check on a thread of its own. It must have
    // read the disabling value before the value goes, or it makes a real
    // request whose lines land in later tests' traces.
    void Close()
    {
        EXPECT_TRUE(WaitTraced("Update check finished. Handling results.", m_windowFrom))
            << "the window's update check did not end";
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }

    // Handles the thread's messages until the condition holds or the deadline.
    static bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000)
    {
        const ULONGLONG end = GetTickCount64() + ScaledDeadline(timeoutMs);
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            if (condition())
                return true;
            if (GetTickCount64() >= end)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }

    // The retry timer is gone once KillTimer finds nothing to kill.
    bool RetryTimerRuns() const
    {
        if (!KillTimer(m_hWnd, IDT_ADD_ICON_RETRY))
            return false;
        SetTimer(m_hWnd, IDT_ADD_ICON_RETRY, 1000, nullptr);
        return true;
    }

    // The text was traced since line `from`.
    bool WaitTraced(const std::string& text, std::size_t from = 0)
    {
        return PumpUntil([&] {
            const std::vector<std::string> lines = m_trace.LinesThrough("", from);
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        });
    }

    static constexpr const wchar_t* kClass = L"VelmorinTrayWindowTest";
    CTraceCapture m_trace;
    FakeTaskbar m_taskbar;
    std::vector<FilterCall> m_filterCalls;
    HWND m_hWnd = nullptr;
    std::size_t m_windowFrom = 0;
};

TEST_F(TrayWindowTest, OnlyTaskbarCreatedPassesTheMessageFilter)
{
    Start();
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    EXPECT_EQ(m_filterCalls, (std::vector<FilterCall>{{m_hWnd, taskbarCreated, MSGFLT_ALLOW}}));

    // And the message does what it is let through for.
    PostMessageW(m_hWnd, taskbarCreated, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return m_taskbar.adds == 2; })) << "the icon is not added again";
}

struct IconCase {
    const char* name;
    int readyAtAdd;
    bool iconShown;         // before the program starts
    int adds;               // NIM_ADD calls until the icon shows
    const char* laterTry;   // the line of an icon added at a later try, or nullptr
};

TEST_F(TrayWindowTest, IconIsAddedWhenTheTaskbarTakesIt)
{
    const IconCase cases[] = {
        {"taken at once", 1, false, 1, nullptr},
        {"shown already: the add is refused, the change taken", 1, true, 1, nullptr},
        {"taskbar not ready for two tries", 3, false, 3, "Tray icon added at try 3"},
    };
    for (const IconCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_taskbar = FakeTaskbar{c.readyAtAdd, c.iconShown, 0};
        const std::size_t from = m_trace.Count();
        Start();
        ASSERT_TRUE(PumpUntil([&] { return m_taskbar.iconShown && m_taskbar.adds == c.adds; }));
        EXPECT_FALSE(RetryTimerRuns());
        if (c.laterTry) {
            EXPECT_TRUE(WaitTraced("Tray icon not taken by the taskbar, trying again every 1000 ms", from));
            EXPECT_TRUE(WaitTraced(c.laterTry, from));
        }
        EXPECT_EQ(m_taskbar.adds, c.adds) << "tried again after the icon was shown";
        Close();
    }
}

TEST_F(TrayWindowTest, TaskbarCreatedAddsTheIconWhileTriesGoOn)
{
    m_taskbar.readyAtAdd = 1000;
    Start();
    ASSERT_TRUE(RetryTimerRuns());
    m_taskbar.readyAtAdd = m_taskbar.adds + 1;
    PostMessageW(m_hWnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_taskbar.iconShown; }));
    EXPECT_TRUE(WaitTraced("TaskbarCreateMessage"));
    EXPECT_FALSE(RetryTimerRuns()) << "the tries went on after the icon was added";
}
} // namespace

// The tray window in this process, with the taskbar and the message filter
// replaced by recording doubles: Wine has neither a taskbar that refuses
// icons nor the privilege isolation that drops messages from less privileged
// senders.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/win/support/test_service.h"
#include "tests/win/support/deadline.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/tray/update_test_support.h"
#include "tray/profiles_dialog.h"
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
// The tooltip last given, read by a test while the window runs on a thread
// of its own.
std::mutex g_tipLock;
std::wstring g_shownTip;

std::wstring ShownTip()
{
    std::lock_guard guard(g_tipLock);
    return g_shownTip;
}

BOOL WINAPI RecordNotifyIcon(DWORD message, PNOTIFYICONDATAW data)
{
    if (data->uFlags & NIF_TIP) {
        std::lock_guard guard(g_tipLock);
        g_shownTip = data->szTip;
    }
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

// The window on a thread of its own, as the program runs it, so that this
// thread can ask whether it answers while a service start or stop is on.
class TrayWindowThreadTest : public TrayWindowTest {
protected:
    void SetUp() override
    {
        TrayWindowTest::SetUp();
        std::lock_guard guard(g_tipLock);
        g_shownTip.clear();
    }

    void TearDown() override
    {
        if (m_hThread) {
            EXPECT_TRUE(WaitTraced("Update check finished. Handling results.", m_windowFrom))
                << "the window's update check did not end";
            PostMessageW(m_hWnd, UWM_TERMINATE, 0, 0);
            EXPECT_EQ(WaitForSingleObject(m_hThread.get(), 15000), WAIT_OBJECT_0) << "the window did not end";
        }
        m_hWnd = nullptr;
        TrayWindowTest::TearDown();
    }

    void StartOnItsThread()
    {
        m_windowFrom = m_trace.Count();
        UniqueKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_ready = ready.get();
        m_hThread.reset(CreateThread(nullptr, 0, WindowThread, this, 0, nullptr));
        ASSERT_TRUE(m_hThread);
        ASSERT_EQ(WaitForSingleObject(ready.get(), 15000), WAIT_OBJECT_0);
        ASSERT_NE(m_hWnd, nullptr);
    }

    // Opens the icon's menu and chooses an item with keys posted to the
    // menu, as a user would with the keyboard.
    void ChooseFromMenu(std::initializer_list<WPARAM> keys)
    {
        PostMessageW(m_hWnd, UWM_TRAY_CALLBACK, 0, WM_RBUTTONUP);
        HWND menu = nullptr;
        ASSERT_TRUE(WaitUntil(15000, [&] {
            menu = FindWindowW(L"#32768", nullptr);
            return menu && IsWindowVisible(menu);
        })) << "the menu does not show";
        for (WPARAM key : keys) {
            PostMessageW(menu, WM_KEYDOWN, key, 1);
            PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
        }
    }

    bool WaitForTip(const std::wstring& tip, DWORD milliseconds = 15000)
    {
        return WaitUntil(milliseconds, [&] { return ShownTip() == tip; });
    }

    // Asks the window again and again for the time given: true when it
    // answered every time within AnswerDeadline(). The time is how long the
    // service takes, not a deadline, so the deadline scale does not stretch
    // it.
    bool AnswersThroughout(DWORD milliseconds) const
    {
        const ULONGLONG end = GetTickCount64() + milliseconds;
        for (;;) {
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutW(m_hWnd, WM_NULL, 0, 0, SMTO_NORMAL, AnswerDeadline(), &result))
                return false;
            if (GetTickCount64() >= end)
                return true;
            Sleep(50);
        }
    }

    UniqueKernelHandle m_hThread;

private:
    static DWORD WINAPI WindowThread(LPVOID parameter)
    {
        auto* self = static_cast<TrayWindowThreadTest*>(parameter);
        self->m_hWnd = CreateWindowExW(0, kClass, L"velmorinw test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                       CW_USEDEFAULT, 0, nullptr, nullptr, g_hInstance, nullptr);
        if (self->m_hWnd)
            SendMessageW(self->m_hWnd, UWM_ADD_ICON, 0, 0);
        SetEvent(self->m_ready);
        MSG msg;
        while (self->m_hWnd && GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return 0;
    }

    HANDLE m_ready = nullptr;
};

constexpr const wchar_t* kRunningTip = L"Velmorin 0.0.6.8\nService is RUNNING.";
constexpr const wchar_t* kStoppedTip = L"Velmorin 0.0.6.8\nService is stopped.";

// The service takes 10 s to stop; the window's own wait for it gives up
// after about 5 s, and the tooltip then shows the service as not running.
TEST_F(TrayWindowThreadTest, StopFromTheMenuLeavesTheWindowAnsweringWhileTheServiceTakesTenSeconds)
{
    CTestService service(L"velmosvc", StandInCommand(L"held-stop"));
    ASSERT_TRUE(service.Registered());
    ASSERT_TRUE(service.Start());
    StartOnItsThread();
    ASSERT_TRUE(WaitForTip(kRunningTip));

    // "Stop service" comes right above "Exit", the last item.
    ChooseFromMenu({VK_UP, VK_UP, VK_RETURN});
    ASSERT_TRUE(service.WaitForState(SERVICE_STOP_PENDING, 15000)) << "the stop was not asked for";
    const ULONGLONG asked = GetTickCount64();
    EXPECT_TRUE(WaitForTip(L"Velmorin 0.0.6.8\nService is stopping...")) << "the tooltip does not say so";
    const ULONGLONG elapsed = GetTickCount64() - asked;
    EXPECT_TRUE(AnswersThroughout(elapsed < 10000 ? static_cast<DWORD>(10000 - elapsed) : 0))
        << "no answer in time while the service was stopping";
    service.Proceed();
    EXPECT_TRUE(service.WaitForState(SERVICE_STOPPED, 15000));
    EXPECT_TRUE(WaitForTip(kStoppedTip)) << "the tooltip does not show the stopped service";
}

// A start that stays pending until the test lets it go on: the window
// answers meanwhile, and the tooltip follows the service once it runs.
TEST_F(TrayWindowThreadTest, StartFromTheMenuLeavesTheWindowAnsweringUntilTheServiceRuns)
{
    CTestService service(L"velmosvc", StandInCommand(L"held-start"));
    ASSERT_TRUE(service.Registered());
    StartOnItsThread();
    ASSERT_TRUE(WaitForTip(kStoppedTip));

    // "Start service" is the fourth item, after "Open", "Show pinned threads"
    // and "Profiles...".
    ChooseFromMenu({VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_TRUE(service.WaitForState(SERVICE_START_PENDING, 15000)) << "the start was not asked for";
    EXPECT_TRUE(WaitForTip(L"Velmorin 0.0.6.8\nService is starting...")) << "the tooltip does not say so";
    EXPECT_TRUE(AnswersThroughout(3000)) << "no answer in time while the start was pending";
    service.Proceed();
    EXPECT_TRUE(service.WaitForState(SERVICE_RUNNING, 15000));
    EXPECT_TRUE(WaitForTip(kRunningTip, 40000)) << "the tooltip does not follow the running service";
}
// "Profiles..." comes right after "Show pinned threads" and opens the
// profiles dialog on a thread of its own; choosing it again brings that one
// forward instead of opening a second.
TEST_F(TrayWindowThreadTest, ProfilesFromTheMenuOpensOneProfilesDialog)
{
    StartOnItsThread();
    // The dialogs on screen (a second one ends before it is shown).
    const auto shown = [] {
        std::vector<HWND> dialogs;
        for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"#32770", kProfilesDialogTitle));) {
            if (IsWindowVisible(window))
                dialogs.push_back(window);
        }
        return dialogs;
    };
    ChooseFromMenu({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    ASSERT_TRUE(WaitUntil(15000, [&] { return shown().size() == 1; })) << "the profiles dialog does not open";
    const HWND first = shown().front();
    const std::size_t from = m_trace.Count();
    ChooseFromMenu({VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN});
    EXPECT_TRUE(WaitTraced("Profiles dialog already open, bringing it to the front", from));
    EXPECT_EQ(shown(), std::vector<HWND>{first});
    PostMessageW(first, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitUntil(15000, [&] { return !IsWindow(first); })) << "the profiles dialog does not close";
}
} // namespace

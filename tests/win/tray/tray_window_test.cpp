// The tray window in this process, with the message filter replaced by a
// recording double: Wine has no privilege isolation that drops messages from
// less privileged senders.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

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

std::vector<FilterCall>* g_filterCalls = nullptr;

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
        SetUserDword(L"UpdateChecksDisabled", 1); // no request leaves the machine
        DeleteUserValue(L"UpdateFinished");
        g_filterCalls = &m_filterCalls;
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
            DestroyWindow(m_hWnd);
        PumpUntil([] { return false; }, 0);
        g_pfnChangeWindowMessageFilterEx = ChangeWindowMessageFilterEx;
        DeleteUserValue(L"UpdateChecksDisabled");
    }

    // Creates the window and adds its icon, as the program's start does.
    void Start()
    {
        m_hWnd = CreateWindowExW(0, kClass, L"velmorinw test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                                 nullptr, nullptr, g_hInstance, nullptr);
        ASSERT_NE(m_hWnd, nullptr);
        SendMessageW(m_hWnd, UWM_ADD_ICON, 0, 0);
    }

    // Handles the thread's messages until the condition holds or the deadline.
    static bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000)
    {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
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

    static constexpr const wchar_t* kClass = L"VelmorinTrayWindowTest";
    std::vector<FilterCall> m_filterCalls;
    HWND m_hWnd = nullptr;
};

TEST_F(TrayWindowTest, OnlyTaskbarCreatedPassesTheMessageFilter)
{
    Start();
    const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    EXPECT_EQ(m_filterCalls, (std::vector<FilterCall>{{m_hWnd, taskbarCreated, MSGFLT_ALLOW}}));
}
} // namespace

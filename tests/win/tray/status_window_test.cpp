// The status window in this process, fed reports through its query seam:
// what it shows for each kind of report, that it follows a changed report,
// that it stays alone, and that a slow answer neither freezes it nor gets a
// second read started.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/status_text.h"
#include "common/topology_text.h"
#include "common/win32/processor_topology.h"
#include "common/win32/unique_handle.h"
#include "tests/win/dialogs/dialog_driver.h"
#include "tests/win/support/deadline.h"
#include "tools/chip_standin.h"
#include "tools/status_samples.h"
#include "tray/status_window.h"

namespace {

using Row = std::array<std::wstring, 4>;

// What the seam hands out, and how it is asked: the reports are built before
// the window opens and are not changed while it may read them.
std::atomic<const StatusReport*> g_fedReport{nullptr};
std::atomic<int> g_reads{0};
std::atomic<int> g_readsInFlight{0};
std::atomic<int> g_mostReadsInFlight{0};
std::atomic<HANDLE> g_answerGate{nullptr}; // when set, a read waits for it
std::atomic<DWORD> g_lastTimeoutMs{0};

StatusReport FeedReport(DWORD timeoutMs)
{
    g_lastTimeoutMs = timeoutMs;
    ++g_reads;
    const int inFlight = ++g_readsInFlight;
    int most = g_mostReadsInFlight.load();
    while (inFlight > most && !g_mostReadsInFlight.compare_exchange_weak(most, inFlight)) {
    }
    if (HANDLE gate = g_answerGate.load())
        WaitForSingleObject(gate, INFINITE);
    StatusReport report = *g_fedReport.load();
    --g_readsInFlight;
    return report;
}

StatusReport Sample(const wchar_t* name)
{
    StatusReport report;
    EXPECT_TRUE(StatusSample(name, report)) << "no sample " << testing::PrintToString(std::wstring(name));
    return report;
}

// An answer that failed may still carry what an earlier one left behind:
// none of it may show.
StatusReport FailedAnswer()
{
    StatusReport report = Sample(L"running");
    report.error = ERROR_FILE_NOT_FOUND;
    report.message = L"The service runs but publishes no status (a version without it?)";
    return report;
}

StatusReport CutShort()
{
    StatusReport report = Sample(L"running");
    report.status.pinnedTotal = 5;
    return report;
}

StatusReport Pending()
{
    StatusReport report;
    report.state = ServiceRunState::Pending;
    report.error = ERROR_SERVICE_NOT_ACTIVE;
    report.message = L"The service is starting or stopping";
    return report;
}

// The running sample's threads, most used first.
const std::vector<Row> kSampleRows = {{L"render.exe", L"4120", L"4188", L"97.31%"},
                                      {L"render.exe", L"4120", L"4236", L"44.10%"},
                                      {L"encoder.exe", L"2964", L"3012", L"15.02%"}};

// The line after the settings: what the prioritized processors of the
// report are on this machine, in the words of velmosvc -status.
std::wstring ProcessorsLine(const StatusReport& report)
{
    const EngineStatus& s = report.status;
    return L"\n" + PrioritizedProcessorsText(QueryProcessorTopology(), s.settings.prioritizedAffinity & s.activeMask) +
           L".";
}

HWND FindStatusWindow() { return FindWindowW(kStatusWindowClass, kStatusWindowTitle); }

int CountStatusWindows()
{
    int count = 0;
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kStatusWindowClass, nullptr));)
        ++count;
    return count;
}

// The rows' texts in the four specified columns (the profile column may
// follow them), and the list's column titles.
std::vector<Row> ListRows(HWND window)
{
    std::vector<Row> rows;
    for (const std::vector<std::wstring>& texts : ListViewRows(GetDlgItem(window, IDC_STATUS_LIST))) {
        Row row;
        std::copy_n(texts.begin(), std::min(texts.size(), row.size()), row.begin());
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::wstring> ColumnTitles(HWND window) { return ListViewColumnTitles(GetDlgItem(window, IDC_STATUS_LIST)); }

RECT ChildRect(HWND window, int id)
{
    RECT rect = {};
    GetWindowRect(GetDlgItem(window, id), &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

class StatusWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_reads = 0;
        g_readsInFlight = 0;
        g_mostReadsInFlight = 0;
        g_fedReport = &m_first;
        g_pfnQueryStatusReport = FeedReport;
    }

    // Every window is closed and its thread, which outlasts its last read,
    // has ended before the seam is given back.
    void TearDown() override
    {
        if (HWND window = FindStatusWindow())
            PostMessageW(window, WM_CLOSE, 0, 0);
        g_answerGate = nullptr;
        if (m_gate)
            SetEvent(m_gate.get());
        for (UniqueKernelHandle& thread : m_threads)
            EXPECT_EQ(WaitForSingleObject(thread.get(), ScaledDeadline(15000)), WAIT_OBJECT_0) << "a status window thread hangs";
        g_pfnQueryStatusReport = QueryStatusReport;
    }

    UniqueKernelHandle& Open()
    {
        m_threads.emplace_back(CreateThread(nullptr, 0, StatusWindowThread, nullptr, 0, nullptr));
        return m_threads.back();
    }

    static HWND WaitForWindow()
    {
        HWND window = nullptr;
        WaitUntil(kDialogWaitMs, [&] { return (window = FindStatusWindow()) && IsWindowVisible(window); });
        return window;
    }

    StatusReport m_first = Sample(L"running");
    UniqueKernelHandle m_gate; // holds back the answers of a slow service
    std::vector<UniqueKernelHandle> m_threads;
};

TEST_F(StatusWindowTest, ShowsEachReportWithinSecondsOfItsComing)
{
    const StatusReport running = Sample(L"running");
    const StatusReport cut = CutShort();
    const StatusReport off = Sample(L"off");
    const StatusReport failed = FailedAnswer();
    const StatusReport stopped = Sample(L"stopped");
    const StatusReport notInstalled = Sample(L"not-installed");
    const StatusReport pending = Pending();
    const StatusReport refused = Sample(L"refused");
    StatusReport noted = running;
    noted.status.notices = {L"Refresh rate of 1 ms is shorter than the shortest of 100 ms; the default of 500 ms used"};
    const std::wstring head = L"Service: running (process 1876)\n\n";
    const std::wstring progress = L"\n\nCycles: 1284, the last ended 2026-12-15 13:40:01 UTC\nPinned threads: ";
    struct Case {
        const char* name;
        const StatusReport* report;
        std::wstring text;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"service stopped", &stopped,
         L"Service: stopped\nNothing is pinned while the service is stopped. Use \"Start service\" in the tray menu "
         L"to start it.",
         {}},
        {"three pinned threads, most used first", &running,
         head + SettingsText(running.status) + ProcessorsLine(running) + progress + L"3", kSampleRows},
        {"a reply cut short", &cut,
         head + SettingsText(cut.status) + ProcessorsLine(cut) + progress + L"5 (the list shows the 3 most used)",
         kSampleRows},
        {"thread management switched off", &off,
         head + SettingsText(off.status) + ProcessorsLine(off) + progress + L"0\n\n" + WhyNothingIsPinned(off.status),
         {}},
        {"an answer that failed", &failed,
         L"Service: running (process 1876)\nThe service runs but publishes no status (a version without it?)", {}},
        {"service not installed", &notInstalled,
         L"Service: not installed\nNothing is pinned without the service. Reinstall Velmorin to install it again.",
         {}},
        {"service starting", &pending, L"Service: starting or stopping\nThe service is starting or stopping", {}},
        // Not "off": what the engine said, what is stored and what to do.
        {"settings refused", &refused, head + EngineStoppedText(refused.status), {}},
        {"a notice below the progress", &noted,
         head + SettingsText(running.status) + ProcessorsLine(running) + progress + L"3\n\nNote: " +
             noted.status.notices[0],
         kSampleRows},
        {"running again", &running, head + SettingsText(running.status) + ProcessorsLine(running) + progress + L"3",
         kSampleRows},
    };
    ASSERT_FALSE(WhyNothingIsPinned(off.status).empty());
    ASSERT_NE(EngineStoppedText(refused.status).find(L"Reason: Prioritized affinity 0000000000000004 names no processor"),
              std::wstring::npos);

    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ColumnTitles(window), (std::vector<std::wstring>{L"Process", L"PID", L"TID", L"Usage"}));
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ListRows(window) == kSampleRows; })) << "the first report";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_fedReport = c.report;
        EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] {
            return DlgItemText(window, IDC_STATUS_TEXT) == c.text && ListRows(window) == c.rows;
        })) << "shows:\n"
            << testing::PrintToString(DlgItemText(window, IDC_STATUS_TEXT));
    }
    EXPECT_EQ(g_mostReadsInFlight.load(), 1);
    EXPECT_EQ(g_lastTimeoutMs.load(), kStatusTimeoutMs);
}

// On a simulated chip whose processors differ, in the words written from
// its layout: processors 0-15 are the 96 MB die's 8 cores with two threads,
// 16-31 the 32 MB die's. Bits outside the active processors do not count.
TEST_F(StatusWindowTest, SaysWhatThePrioritizedProcessorsAreInTheMachinesWords)
{
    ChipStandIn chip("dual-die, 96 MB stacked cache");
    ASSERT_TRUE(chip.Active());
    struct Case {
        std::uint64_t mask, active;
        const wchar_t* line;
    };
    const Case cases[] = {
        {0x0000FFFF, 0xFFFFFFFF,
         L"The prioritized processors are 16 logical processors: 8 cores, both threads of each, all on the 96 MB "
         L"cache."},
        {0x00010001, 0xFFFFFFFF,
         L"The prioritized processors are 2 logical processors: 2 cores, one thread of each, across 2 last-level "
         L"caches."},
        {0xFFFFFFFF00000003, 0xFFFFFFFF,
         L"The prioritized processors are 2 logical processors: 1 core, both threads of each, all on the 96 MB "
         L"cache."},
    };
    std::vector<StatusReport> reports;
    for (const Case& c : cases) {
        StatusReport report = Sample(L"running");
        report.status.settings.prioritizedAffinity = c.mask;
        report.status.activeMask = c.active;
        reports.push_back(report);
    }
    g_fedReport = &reports[0];
    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        g_fedReport = &reports[i];
        const std::wstring settings = SettingsText(reports[i].status);
        EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] {
            const std::wstring text = DlgItemText(window, IDC_STATUS_TEXT);
            return text.find(settings + L"\n" + cases[i].line + L"\n\nCycles: ") != std::wstring::npos;
        })) << "shows:\n"
            << testing::PrintToString(DlgItemText(window, IDC_STATUS_TEXT));
    }
}

TEST_F(StatusWindowTest, ListFillsTheWindowBelowTheTextAtAnySize)
{
    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ListRows(window) == kSampleRows; }));
    for (SIZE size : {SIZE{900, 700}, SIZE{500, 420}}) {
        SCOPED_TRACE(size.cx);
        SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        RECT client = {};
        GetClientRect(window, &client);
        const RECT text = ChildRect(window, IDC_STATUS_TEXT);
        const RECT list = ChildRect(window, IDC_STATUS_LIST);
        EXPECT_GT(text.bottom - text.top, 0);
        EXPECT_GT(list.top, text.bottom);
        EXPECT_EQ(list.right, client.right - 8);
        EXPECT_EQ(list.bottom, client.bottom - 8);
        EXPECT_EQ(text.right, list.right);
    }
}

TEST_F(StatusWindowTest, SecondOpenBringsTheFirstForwardAndEndsAtOnce)
{
    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(window));

    UniqueKernelHandle& second = Open();
    EXPECT_EQ(WaitForSingleObject(second.get(), ScaledDeadline(kDialogWaitMs)), WAIT_OBJECT_0) << "the second open stays";
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsIconic(window); })) << "the open window is not restored";
    EXPECT_EQ(CountStatusWindows(), 1);
    EXPECT_EQ(FindStatusWindow(), window);

    // Once it is closed, a window opens again.
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(m_threads.front().get(), ScaledDeadline(kDialogWaitMs)), WAIT_OBJECT_0);
    Open();
    HWND again = WaitForWindow();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ListRows(again) == kSampleRows; }));
}

// The service takes its time to answer: the window keeps handling messages,
// its refreshes start no second read, and closing it waits for the read.
TEST_F(StatusWindowTest, SlowAnswerNeitherFreezesTheWindowNorStartsASecondRead)
{
    m_gate.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_answerGate = m_gate.get();
    UniqueKernelHandle& thread = Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [] { return g_readsInFlight == 1; }));

    DWORD_PTR length = 0;
    EXPECT_TRUE(SendMessageTimeoutW(GetDlgItem(window, IDC_STATUS_TEXT), WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, ScaledDeadline(5000),
                                    &length))
        << "the window does not answer while the service does";
    EXPECT_EQ(DlgItemText(window, IDC_STATUS_TEXT), L"Asking the service...");
    // Posted messages are handled in order: once the window is gone, the
    // three refreshes before it have been handled.
    for (int i = 0; i < 3; ++i)
        PostMessageW(window, WM_TIMER, IDT_STATUS_REFRESH, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsWindow(window); }));
    EXPECT_EQ(g_reads.load(), 1);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT) << "the thread ended before its read";

    g_answerGate = nullptr;
    SetEvent(m_gate.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), ScaledDeadline(kDialogWaitMs)), WAIT_OBJECT_0);
    EXPECT_EQ(g_reads.load(), 1);
    EXPECT_EQ(g_mostReadsInFlight.load(), 1);
}

} // namespace

namespace {

// The profile each listed thread was pinned for, from the column the list
// has while the service has profiles.
std::vector<std::wstring> ProfileCells(HWND window, int column = 4)
{
    HWND list = GetDlgItem(window, IDC_STATUS_LIST);
    std::vector<std::wstring> cells(static_cast<std::size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    for (std::size_t i = 0; i < cells.size(); ++i) {
        wchar_t text[256] = {};
        LVITEMW item = {};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = 256;
        SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
        cells[i] = text;
    }
    return cells;
}

TEST_F(StatusWindowTest, ProfilesAddAColumnWithEachThreadsProfileAndTheirLinesToTheText)
{
    StatusReport profiled = Sample(L"running");
    profiled.status.settings.profiles = {{L"Game", L"game.exe", L"", 0x3, 2, true}};
    profiled.status.profiles = {{L"Game", 1, 40, 1, 0x3, true}};
    for (PinnedThreadStatus& thread : profiled.status.pinned)
        if (thread.threadId == 4188)
            thread.profile = L"Game";
    const StatusReport plain = Sample(L"running");
    const std::vector<std::wstring> specified = {L"Process", L"PID", L"TID", L"Usage"};

    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ListRows(window) == kSampleRows; }));
    g_fedReport = &profiled;
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] {
        return ColumnTitles(window).size() == 5 &&
               ProfileCells(window) == std::vector<std::wstring>{L"Game", L"(main)", L"(main)"};
    }));
    std::vector<std::wstring> withProfile = specified;
    withProfile.push_back(L"Profile");
    EXPECT_EQ(ColumnTitles(window), withProfile);
    EXPECT_EQ(ListRows(window), kSampleRows) << "the specified columns stay as they were";
    const std::wstring text = DlgItemText(window, IDC_STATUS_TEXT);
    EXPECT_NE(text.find(L"\nProfile Game: game.exe, up to 2 threads on 0000000000000003"), std::wstring::npos) << testing::PrintToString(text);
    EXPECT_NE(text.find(L"\n\nProfile Game: 1 threads pinned of 40 sampled in 1 processes"), std::wstring::npos);

    g_fedReport = &plain;
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ColumnTitles(window) == specified; }))
        << "the column goes with the profiles";
    EXPECT_EQ(ListRows(window), kSampleRows);
}

// On a machine of several groups the list gains the group and mask each
// thread was given, after the profile column when there is one, and the
// text each group's prioritized processors; they go with the groups.
TEST_F(StatusWindowTest, SeveralGroupsAddTheProcessorsEachThreadWasGiven)
{
    StatusReport grouped = Sample(L"running");
    grouped.status.groupMasks = {grouped.status.activeMask, 0xFF};
    grouped.status.settings.prioritizedGroups = {{0x3, 0}, {0xF, 1}};
    for (PinnedThreadStatus& thread : grouped.status.pinned)
        thread.given = {0xF, 1};
    StatusReport profiled = grouped;
    profiled.status.settings.profiles = {{L"Game", L"game.exe", L"", 0x3, 2, true}};
    const StatusReport plain = Sample(L"running");
    const std::vector<std::wstring> fourColumns = {L"Process", L"PID", L"TID", L"Usage"};
    const std::vector<std::wstring> givenCells(kSampleRows.size(), L"1:000000000000000F");

    Open();
    HWND window = WaitForWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ListRows(window) == kSampleRows; }));
    struct Case {
        const StatusReport* report;
        std::vector<std::wstring> titles;
        int givenColumn;
    };
    const Case cases[] = {
        {&grouped, {L"Process", L"PID", L"TID", L"Usage", L"Given"}, 4},
        {&profiled, {L"Process", L"PID", L"TID", L"Usage", L"Profile", L"Given"}, 5},
        {&grouped, {L"Process", L"PID", L"TID", L"Usage", L"Given"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.size());
        g_fedReport = c.report;
        EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] {
            return ColumnTitles(window) == c.titles && ProfileCells(window, c.givenColumn) == givenCells;
        })) << testing::PrintToString(ColumnTitles(window));
        EXPECT_EQ(ListRows(window), kSampleRows) << "the first four columns stay as they were";
        const std::wstring text = DlgItemText(window, IDC_STATUS_TEXT);
        EXPECT_NE(text.find(L"\nPrioritized processors by group: 0:0000000000000003, 1:000000000000000F ("),
                  std::wstring::npos)
            << testing::PrintToString(text);
    }
    g_fedReport = &plain;
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return ColumnTitles(window) == fourColumns; }))
        << "the column goes with the groups";
    EXPECT_EQ(DlgItemText(window, IDC_STATUS_TEXT).find(L"by group"), std::wstring::npos);
}

} // namespace

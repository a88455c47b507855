// The watcher against a stand-in "AMDDynamicLocalModeService" installed in
// the real SCM; events recorded, trace read from the debugger stream.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "common/win32/unique_handle.h"
#include "service/amd_dlm_watcher.h"
#include "service/service_base.h"
#include "tests/win/service/recording_sink.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/support/wait.h"
#include "tools/standin_service.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStartLine = "ServiceWatchAMDThreadThread";
constexpr const char* kNotInstalledLine = "AMD DLM service not installed. Not polling its status.";
constexpr const char* kFoundLine = "AMD DLM service found to be started. Stopping it!";
constexpr const char* kEndLine = "ServiceWatchAMDDLMThread ending";
const EventEntry kStopEvent{L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin Stopping AMD DLM"};

class CHostService : public CServiceBase {
public:
    CHostService() : CServiceBase(L"velmosvc", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN) {}
};

std::wstring StandinPath()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return L"\"" + folder.substr(0, folder.find_last_of(L'\\') + 1) + L"standin_service.exe\" run";
}

class AmdDlmWatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started()) << m_trace.StartError();
        m_hStop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        m_hScm.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(static_cast<bool>(m_hScm));
    }

    void TearDown() override
    {
        SetEvent(m_hStop.get());
        if (m_watcher.valid())
            m_watcher.wait();
        if (m_hStandin) {
            // A start held pending goes on once released: stop what it leads to.
            SetEvent(m_hProceed.get());
            WaitUntil(20000, [&] { return State() != SERVICE_START_PENDING; });
            SERVICE_STATUS status = {};
            if (State() == SERVICE_RUNNING || State() == SERVICE_STOP_PENDING) {
                ControlService(m_hStandin.get(), SERVICE_CONTROL_STOP, &status);
                WaitForState(SERVICE_STOPPED, 20s);
            }
            DeleteService(m_hStandin.get());
        }
    }

    void InstallStandin()
    {
        m_hStandin.reset(CreateServiceW(m_hScm.get(), kAmdDlmServiceName, kAmdDlmServiceName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        StandinPath().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(static_cast<bool>(m_hStandin)) << GetLastError();
        m_hProceed.reset(CreateEventW(nullptr, TRUE, FALSE, kStandinProceedEventName));
        ResetEvent(m_hProceed.get());
    }

    void StartStandin(bool pending = false)
    {
        const wchar_t* args[] = {kAmdDlmServiceName, kStandinPendingArg};
        ASSERT_TRUE(StartServiceW(m_hStandin.get(), pending ? 2 : 0, pending ? args : nullptr)) << GetLastError();
        ASSERT_TRUE(WaitForState(pending ? SERVICE_START_PENDING : SERVICE_RUNNING, 20s));
    }

    DWORD State()
    {
        SERVICE_STATUS status = {};
        return QueryServiceStatus(m_hStandin.get(), &status) ? status.dwCurrentState : 0;
    }

    bool WaitForState(DWORD state, std::chrono::milliseconds deadline)
    {
        return WaitUntil(static_cast<DWORD>(deadline.count()), [&] { return State() == state; });
    }

    void StartWatcher()
    {
        m_watcher = std::async(std::launch::async, [this] { WatchAmdDlmService(m_service, m_hStop.get()); });
        ASSERT_TRUE(m_trace.WaitFor(kStartLine, 10s));
    }

    // The watcher ends well within one 30-second wait once told to stop.
    void StopWatcherAndExpectEnd()
    {
        SetEvent(m_hStop.get());
        ASSERT_EQ(m_watcher.wait_for(ScaledDeadline(10s)), std::future_status::ready);
        EXPECT_TRUE(m_trace.WaitFor(kEndLine, 5s));
    }

    CRecordingSink m_sink;
    CHostService m_service;
    CTraceCapture m_trace;
    UniqueKernelHandle m_hStop, m_hProceed;
    UniqueScHandle m_hScm, m_hStandin;
    std::future<void> m_watcher;
};

TEST_F(AmdDlmWatcherTest, AbsentServiceGivesTwoLinesAndNoPolling)
{
    m_watcher = std::async(std::launch::async, [this] { WatchAmdDlmService(m_service, m_hStop.get()); });
    // Returns by itself, without the stop event.
    ASSERT_EQ(m_watcher.wait_for(ScaledDeadline(10s)), std::future_status::ready);
    // Written before it returned; the capture may still be reading it.
    EXPECT_TRUE(m_trace.WaitFor(kNotInstalledLine, 10s));
    std::vector<std::string> expected = {kStartLine, kNotInstalledLine};
    EXPECT_EQ(m_trace.Lines(), expected);
    EXPECT_TRUE(m_sink.Events().empty());
    EXPECT_FALSE(IsAmdDlmServiceRunning());
}

TEST_F(AmdDlmWatcherTest, StoppedServiceIsLeftAloneAndStopEndsTheWait)
{
    InstallStandin();
    StartWatcher();
    StopWatcherAndExpectEnd();
    std::vector<std::string> expected = {kStartLine, kEndLine};
    EXPECT_EQ(m_trace.Lines(), expected);
    EXPECT_TRUE(m_sink.Events().empty());
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(AmdDlmWatcherTest, RunningServiceIsStoppedAtOnceAndAgainAtTheNextPoll)
{
    InstallStandin();
    StartStandin();
    ASSERT_TRUE(IsAmdDlmServiceRunning());
    auto started = std::chrono::steady_clock::now();
    StartWatcher();
    // The first poll runs before the first 30-second wait.
    ASSERT_TRUE(m_trace.WaitFor(kFoundLine, 15s));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 15s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
    // The entry is written once the stop request has returned.
    EXPECT_TRUE(m_sink.WaitForEvents(1, 10s));
    EXPECT_EQ(m_sink.Events(), std::vector<EventEntry>{kStopEvent});

    // Started again by something else: stopped at the next poll, 30 s on.
    StartStandin();
    ASSERT_TRUE(m_trace.WaitFor(kFoundLine, 45s, 2));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 15s));
    EXPECT_TRUE(m_sink.WaitForEvents(2, 10s));
    EXPECT_EQ(m_sink.Events(), (std::vector<EventEntry>{kStopEvent, kStopEvent}));

    StopWatcherAndExpectEnd();
    std::vector<std::string> expected = {kStartLine, kFoundLine, kFoundLine, kEndLine};
    EXPECT_EQ(m_trace.Lines(), expected);
}

TEST_F(AmdDlmWatcherTest, StartPendingServiceIsLeftAloneUntilItRuns)
{
    InstallStandin();
    StartStandin(/*pending=*/true);
    EXPECT_FALSE(IsAmdDlmServiceRunning());
    EXPECT_FALSE(PollAmdDlmService(m_service));
    EXPECT_EQ(State(), static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_TRUE(m_sink.Events().empty());
    EXPECT_EQ(m_trace.CountOf(kFoundLine), 0u);

    SetEvent(m_hProceed.get());
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 20s));
    EXPECT_TRUE(IsAmdDlmServiceRunning());
    EXPECT_TRUE(PollAmdDlmService(m_service));
    EXPECT_TRUE(m_trace.WaitFor(kFoundLine, 5s));
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED, 15s));
    EXPECT_EQ(m_sink.Events(), std::vector<EventEntry>{kStopEvent});
}

} // namespace

// The service client against a stand-in service registered with Wine's SCM.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "common/win32/unique_handle.h"
#include "tests/win/support/scm.h"
#include "tests/win/support/wait.h"
#include "tests/win/tray/test_paths.h"
#include "tools/standin_service.h"
#include "tray/service_client.h"

namespace {

constexpr const wchar_t* kStandInName = L"velmo_standin_svc";
constexpr ServiceWaitPlan kShortWait{200, 200, 5};

DWORD QueryStandInState()
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(manager ? OpenServiceW(manager.get(), kStandInName, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status = {};
    return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

// Waits until the state is (or, with leave set, is no longer) the one given.
bool WaitForState(DWORD state, DWORD deadlineMs, bool leave = false)
{
    return WaitUntil(deadlineMs, [&] { return (QueryStandInState() == state) != leave; });
}

double SecondsSince(ULONGLONG start) { return static_cast<double>(GetTickCount64() - start) / 1000.0; }

// Registers the stand-in under its own name with the given behaviour and
// removes it again, stopped, whatever the test left behind.
class ServiceClientTest : public testing::Test {
protected:
    void Install(const std::wstring& behaviour)
    {
        UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        ASSERT_TRUE(manager);
        std::wstring command = L"\"" + TestBinFolder() + L"\\standin_service.exe\" " + behaviour;
        m_hService.reset(CreateServiceW(manager.get(), kStandInName, kStandInName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(m_hService) << GetLastError();
        // A held transition lasts until the test is done with it.
        m_hProceed.reset(CreateEventW(nullptr, TRUE, FALSE, kStandinProceedEventName));
        ResetEvent(m_hProceed.get());
    }

    void StartDirectly()
    {
        ASSERT_TRUE(StartServiceW(m_hService.get(), 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 10000));
    }

    void TearDown() override
    {
        if (!m_hService)
            return;
        SetEvent(m_hProceed.get());
        // A pending start cannot be stopped: let it finish first.
        WaitForState(SERVICE_START_PENDING, 15000, true);
        SERVICE_STATUS status = {};
        if (QueryStandInState() == SERVICE_RUNNING)
            ControlService(m_hService.get(), SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(WaitForState(SERVICE_STOPPED, 15000));
        EXPECT_TRUE(DeleteService(m_hService.get())) << GetLastError();
        // The name is free only once the SCM has let go of the deleted
        // service; the next test registers it again.
        m_hService.reset();
        EXPECT_TRUE(WaitUntilServiceGone(kStandInName, 15000));
    }

    UniqueScHandle m_hService;
    UniqueKernelHandle m_hProceed;
};

TEST_F(ServiceClientTest, NotInstalledFailsAllThreeWithoutWaiting)
{
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(IsServiceRunning(L"velmo_absent_svc"));
    EXPECT_FALSE(StartServiceAndWait(L"velmo_absent_svc", kStartWaitPlan));
    EXPECT_FALSE(StopServiceAndWait(L"velmo_absent_svc", kStopWaitPlan));
    EXPECT_LT(SecondsSince(start), 2.0);
}

TEST_F(ServiceClientTest, StartOnRunningServiceSendsNoRequestAndPollsOnce)
{
    Install(L"run");
    StartDirectly();
    ULONGLONG start = GetTickCount64();
    // A second StartServiceW would fail with "already running".
    EXPECT_TRUE(StartServiceAndWait(kStandInName, kStartWaitPlan));
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 10.0);
    EXPECT_TRUE(IsServiceRunning(kStandInName));
}

TEST_F(ServiceClientTest, StartAndStopAStoppedService)
{
    Install(L"run");
    EXPECT_FALSE(IsServiceRunning(kStandInName));
    EXPECT_TRUE(StartServiceAndWait(kStandInName, kShortWait));
    EXPECT_TRUE(IsServiceRunning(kStandInName));
    EXPECT_TRUE(StopServiceAndWait(kStandInName, kStopWaitPlan));
    EXPECT_EQ(QueryStandInState(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(IsServiceRunning(kStandInName));
}

TEST_F(ServiceClientTest, StartThatTheServiceAbandonsIsAFailure)
{
    Install(L"stop-self 300");
    EXPECT_FALSE(StartServiceAndWait(kStandInName, kShortWait));
    EXPECT_EQ(QueryStandInState(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(ServiceClientTest, StartStillPendingAtTheEndOfTheWaitIsASuccess)
{
    Install(L"held-start");
    EXPECT_TRUE(StartServiceAndWait(kStandInName, kShortWait));
    EXPECT_EQ(QueryStandInState(), static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_FALSE(IsServiceRunning(kStandInName));
}

TEST_F(ServiceClientTest, StopOnStoppedServiceSendsNoControlAndPollsOnce)
{
    Install(L"run");
    ULONGLONG start = GetTickCount64();
    // A stop control to a stopped service would fail with "not active".
    EXPECT_TRUE(StopServiceAndWait(kStandInName, kStopWaitPlan));
    double seconds = SecondsSince(start);
    EXPECT_GE(seconds, 0.45);
    EXPECT_LT(seconds, 3.0);
}

TEST_F(ServiceClientTest, StopTakingLongerThanFiveSecondsFails)
{
    Install(L"held-stop");
    StartDirectly();
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(StopServiceAndWait(kStandInName, kStopWaitPlan));
    EXPECT_GE(SecondsSince(start), 4.9);
    EXPECT_EQ(QueryStandInState(), static_cast<DWORD>(SERVICE_STOP_PENDING));
}

} // namespace

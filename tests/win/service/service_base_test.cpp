// The framework's status protocol and event texts, with the SCM and the
// event log replaced by a recorder.
#include <gtest/gtest.h>

#include <stdexcept>

#include "service/service_base.h"
#include "tests/win/service/recording_sink.h"

namespace {

// What a hook of the scripted service does: return, throw a DWORD error code, or throw something
// that is not a code. The framework words its event differently for the last two.
enum class Outcome { Returns, ThrowsCode, ThrowsOther };

// Stands in for a real service. A test sets the outcome, sends a request, and the hook that the
// framework calls for it acts accordingly.
class CScriptedService : public CServiceBase {
public:
    CScriptedService() : CServiceBase(L"velmosvc", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN)
    {
        // The static handler and ServiceMain reach the object through this pointer, so it is set
        // here and one scripted service at a time can receive controls.
        s_pService = this;
    }
    ~CScriptedService() override { s_pService = nullptr; }

    // Returns by default, so a test can bring the service to the running state before it scripts a
    // failure.
    Outcome m_Outcome = Outcome::Returns;
    DWORD m_Code = 0;
    int m_StartCalls = 0;

    void CallStart() { Start(0, nullptr); }
    static void Control(DWORD code) { ControlHandler(code); }
    static void Main() { ServiceMain(0, nullptr); }

protected:
    void OnStart(DWORD, wchar_t**) override
    {
        ++m_StartCalls;
        Act();
    }
    void OnStop() override { Act(); }
    void OnPause() override { Act(); }
    void OnContinue() override { Act(); }
    void OnShutdown() override { Act(); }

private:
    void Act() const
    {
        // Thrown as a plain DWORD, since the type is what separates a code from any other
        // exception.
        if (m_Outcome == Outcome::ThrowsCode)
            throw m_Code;
        if (m_Outcome == Outcome::ThrowsOther)
            throw std::runtime_error("not a Win32 error code");
    }
};

// One expected status report, reduced to the parts that vary between the table's rows.
struct Report {
    DWORD state;
    DWORD exitCode;
    bool pending; // carries the next checkpoint; otherwise 0
};

// One request made to a running service, with the reports and the event that must follow from it.
struct TransitionCase {
    const char* name;
    DWORD control; // 0: the start call
    Outcome outcome;
    DWORD code;
    std::vector<Report> reports;
    const wchar_t* errorEvent; // null: no event
};

// Found by GoogleTest when it prints a parameter; the case's name replaces a dump of its bytes.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class TransitionTest : public testing::TestWithParam<TransitionCase> {};

TEST_P(TransitionTest, ReportsAndLogsAsTheTableSays)
{
    const TransitionCase& c = GetParam();
    CRecordingSink sink;
    CScriptedService service;
    // Every request below starts from a running service.
    service.CallStart();
    // Drops the two reports of the preparing start, so the list compared below holds those of the
    // tested request alone.
    sink.Clear();

    service.m_Outcome = c.outcome;
    service.m_Code = c.code;
    if (c.control == 0)
        service.CallStart();
    else
        CScriptedService::Control(c.control);

    std::vector<RecordedStatus> reports = sink.Statuses();
    ASSERT_EQ(reports.size(), c.reports.size());
    // Zero means that no checkpoint has been seen yet. The counter runs on across the process, so
    // its first value depends on the tests before this one. It need only be above zero, and the
    // next must follow it: if PauseSucceeds sees 7 on the pending report, it expects 8 on the
    // paused one.
    DWORD nextCheckPoint = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports[i].state, c.reports[i].state);
        EXPECT_EQ(reports[i].exitCode, c.reports[i].exitCode);
        // Accepts stop (1) and shutdown (4), as passed to the base class's constructor.
        EXPECT_EQ(reports[i].controlsAccepted, 0x5u);
        // SERVICE_WIN32_OWN_PROCESS.
        EXPECT_EQ(reports[i].serviceType, 0x10u);
        EXPECT_EQ(reports[i].waitHint, 0u);
        EXPECT_EQ(reports[i].serviceSpecificExitCode, 0u);
        if (!c.reports[i].pending) {
            EXPECT_EQ(reports[i].checkPoint, 0u);
        } else if (nextCheckPoint == 0) {
            EXPECT_GT(reports[i].checkPoint, 0u);
            nextCheckPoint = reports[i].checkPoint + 1;
        } else {
            EXPECT_EQ(reports[i].checkPoint, nextCheckPoint++);
        }
    }

    std::vector<EventEntry> events = sink.Events();
    if (!c.errorEvent) {
        EXPECT_TRUE(events.empty());
    } else {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (EventEntry{L"velmosvc", EVENTLOG_ERROR_TYPE, L"velmosvc", c.errorEvent}));
    }
}

constexpr DWORD kRunning = SERVICE_RUNNING;
constexpr DWORD kStopped = SERVICE_STOPPED;
constexpr DWORD kPaused = SERVICE_PAUSED;

// A failed start ends in stopped and is the one case that passes the thrown code on as exit code.
// A failed stop or pause goes back to running, a failed continue to paused. Paused is marked
// pending because it carries a checkpoint too. A failing shutdown reports no status and leaves
// just the event. The unknown control is set to throw, so a hook called by mistake would show as
// an event.
INSTANTIATE_TEST_SUITE_P(
    Framework, TransitionTest,
    testing::Values(
        TransitionCase{"StartSucceeds", 0, Outcome::Returns, 0,
                       {{SERVICE_START_PENDING, 0, true}, {kRunning, 0, false}}, nullptr},
        TransitionCase{"StartThrowsError2", 0, Outcome::ThrowsCode, 2,
                       {{SERVICE_START_PENDING, 0, true}, {kStopped, 2, false}},
                       L"Velmorin Service Start failed w/err 0x00000002"},
        TransitionCase{"StartThrowsOther", 0, Outcome::ThrowsOther, 0,
                       {{SERVICE_START_PENDING, 0, true}, {kStopped, 0, false}}, L"Service failed to start."},
        TransitionCase{"StopSucceeds", SERVICE_CONTROL_STOP, Outcome::Returns, 0,
                       {{SERVICE_STOP_PENDING, 0, true}, {kStopped, 0, false}}, nullptr},
        TransitionCase{"StopThrowsError6", SERVICE_CONTROL_STOP, Outcome::ThrowsCode, 6,
                       {{SERVICE_STOP_PENDING, 0, true}, {kRunning, 0, false}},
                       L"Service Stop failed w/err 0x00000006"},
        TransitionCase{"StopThrowsOther", SERVICE_CONTROL_STOP, Outcome::ThrowsOther, 0,
                       {{SERVICE_STOP_PENDING, 0, true}, {kRunning, 0, false}}, L"Service failed to stop."},
        TransitionCase{"PauseSucceeds", SERVICE_CONTROL_PAUSE, Outcome::Returns, 0,
                       {{SERVICE_PAUSE_PENDING, 0, true}, {kPaused, 0, true}}, nullptr},
        TransitionCase{"PauseThrowsCode", SERVICE_CONTROL_PAUSE, Outcome::ThrowsCode, 0xC0DE1234,
                       {{SERVICE_PAUSE_PENDING, 0, true}, {kRunning, 0, false}},
                       L"Service Pause failed w/err 0xc0de1234"},
        TransitionCase{"PauseThrowsOther", SERVICE_CONTROL_PAUSE, Outcome::ThrowsOther, 0,
                       {{SERVICE_PAUSE_PENDING, 0, true}, {kRunning, 0, false}}, L"Service failed to pause."},
        TransitionCase{"ContinueSucceeds", SERVICE_CONTROL_CONTINUE, Outcome::Returns, 0,
                       {{SERVICE_CONTINUE_PENDING, 0, true}, {kRunning, 0, false}}, nullptr},
        TransitionCase{"ContinueThrowsCode", SERVICE_CONTROL_CONTINUE, Outcome::ThrowsCode, 5,
                       {{SERVICE_CONTINUE_PENDING, 0, true}, {kPaused, 0, true}},
                       L"Service Continue failed w/err 0x00000005"},
        TransitionCase{"ContinueThrowsOther", SERVICE_CONTROL_CONTINUE, Outcome::ThrowsOther, 0,
                       {{SERVICE_CONTINUE_PENDING, 0, true}, {kPaused, 0, true}}, L"Service failed to resume."},
        TransitionCase{"ShutdownReportsStoppedAtOnce", SERVICE_CONTROL_SHUTDOWN, Outcome::Returns, 0,
                       {{kStopped, 0, false}}, nullptr},
        TransitionCase{"ShutdownThrowsCode", SERVICE_CONTROL_SHUTDOWN, Outcome::ThrowsCode, 1, {},
                       L"Service Shutdown failed w/err 0x00000001"},
        TransitionCase{"ShutdownThrowsOther", SERVICE_CONTROL_SHUTDOWN, Outcome::ThrowsOther, 0, {},
                       L"Service failed to shut down."},
        TransitionCase{"InterrogateReportsNothing", SERVICE_CONTROL_INTERROGATE, Outcome::Returns, 0, {}, nullptr},
        TransitionCase{"UnknownCodeReportsNothing", 200, Outcome::ThrowsCode, 7, {}, nullptr}),
    [](const testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.name); });

// Follows one service through four requests that succeed, two reports each. If the first
// checkpoint is 1, the sequence is 1, 0, 2, 3, 4, 0, 5, 0.
TEST(ServiceFramework, CheckPointsContinueAcrossRequestsAndAreZeroWhenSettled)
{
    CRecordingSink sink;
    CScriptedService service;
    service.CallStart();
    CScriptedService::Control(SERVICE_CONTROL_PAUSE);
    // Must neither report nor use up a checkpoint, or the numbers after it would be off by one.
    CScriptedService::Control(SERVICE_CONTROL_INTERROGATE);
    CScriptedService::Control(SERVICE_CONTROL_CONTINUE);
    CScriptedService::Control(SERVICE_CONTROL_STOP);

    std::vector<RecordedStatus> r = sink.Statuses();
    ASSERT_EQ(r.size(), 8u);
    const DWORD first = r[0].checkPoint;
    EXPECT_GT(first, 0u);
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {SERVICE_START_PENDING, first},        {SERVICE_RUNNING, 0},
        {SERVICE_PAUSE_PENDING, first + 1},    {SERVICE_PAUSED, first + 2},
        {SERVICE_CONTINUE_PENDING, first + 3}, {SERVICE_RUNNING, 0},
        {SERVICE_STOP_PENDING, first + 4},     {SERVICE_STOPPED, 0},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].state, expected[i].first);
        EXPECT_EQ(r[i].checkPoint, expected[i].second);
    }

    // A second service object of the same process goes on counting.
    sink.Clear();
    // The temporary takes over the static service pointer and clears it when the statement ends,
    // so no control is sent after this. Five checkpoints, first to first + 4, are used up by then,
    // which gives first + 5 below.
    CScriptedService().CallStart();
    ASSERT_FALSE(sink.Statuses().empty());
    EXPECT_EQ(sink.Statuses()[0].checkPoint, first + 5);
}

// The service is paused before the failing stop, because from a running one a fixed return to
// running would look the same as a return to the earlier state.
TEST(ServiceFramework, FailedStopReportsTheStateFromBeforeTheRequest)
{
    CRecordingSink sink;
    CScriptedService service;
    service.CallStart();
    CScriptedService::Control(SERVICE_CONTROL_PAUSE);
    service.m_Outcome = Outcome::ThrowsCode;
    service.m_Code = ERROR_INVALID_HANDLE;
    // Comes after the start and the pause, leaving the two reports of the stop.
    sink.Clear();
    CScriptedService::Control(SERVICE_CONTROL_STOP);

    std::vector<RecordedStatus> r = sink.Statuses();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].state, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(r[1].state, static_cast<DWORD>(SERVICE_PAUSED));
    // Paused carries a checkpoint even when it is reported after a failure.
    EXPECT_EQ(r[1].checkPoint, r[0].checkPoint + 1);
}

TEST(ServiceFramework, ServiceMainWithoutControlHandlerLogsAndDoesNotStart)
{
    // Not started by the SCM, this process has no dispatcher: the
    // registration of the control handler fails.
    CRecordingSink sink;
    CScriptedService service;
    CScriptedService::Main();

    // The start hook must not run when no control handler could be registered, and no status is
    // reported either.
    EXPECT_EQ(service.m_StartCalls, 0);
    EXPECT_TRUE(sink.Statuses().empty());
    std::vector<EventEntry> events = sink.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
    // rfind with position 0 tests for a prefix. The error code after it is left open, as it comes
    // from the system.
    EXPECT_EQ(events[0].message.rfind(L"RegisterServiceCtrlHandler failed w/err 0x", 0), 0u) << events[0].message;
}

// A small code shows the padding with zeros, the largest one the full width and the lower-case
// digits. LogEvent's text is expected unchanged, with no code added.
TEST(ServiceFramework, LogErrorFormatsTheCodeAsEightHexDigits)
{
    CRecordingSink sink;
    CScriptedService service;
    service.LogError(L"Velmorin Service Start", 5);
    service.LogError(L"Service Stop", 0xFFFFFFFF);
    service.LogEvent(L"Velmorin OnStart", EVENTLOG_INFORMATION_TYPE);
    std::vector<EventEntry> expected = {
        {L"velmosvc", EVENTLOG_ERROR_TYPE, L"velmosvc", L"Velmorin Service Start failed w/err 0x00000005"},
        {L"velmosvc", EVENTLOG_ERROR_TYPE, L"velmosvc", L"Service Stop failed w/err 0xffffffff"},
        {L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin OnStart"},
    };
    EXPECT_EQ(sink.Events(), expected);
}

} // namespace

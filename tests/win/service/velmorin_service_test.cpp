// CVelmorinService in this process: settings from the registry to the
// worker's trace and the engine's banner, the events, and the stop order.
// The SCM and the event log are replaced by a recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "common/product.h"
#include "engine/win32/win32_engine_os.h"
#include "service/velmorin_service.h"
#include "tests/win/service/recording_sink.h"
#include "tests/win/support/trace_capture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kEndLine = "Service Worker Thread ending";
constexpr const char* kWatcherEndLine = "AMD DLM service not installed. Not polling its status.";
constexpr const char* kStoppedMarker = "test: SERVICE_STOPPED reported";

// Journal of this test program's services, apart from an installed one's.
constexpr const wchar_t* kTestJournalPath = L"SYSTEM\\CurrentControlSet\\Services\\velmosvc-test\\PinJournal";

class CServiceUnderTest : public CVelmorinService {
public:
    explicit CServiceUnderTest(IEngineOs& os = GetWin32EngineOs()) : CVelmorinService(os, kTestJournalPath) {}
    void CallStart() { Start(0, nullptr); }
    void CallStop() { Stop(); }
    void CallShutdown() { Shutdown(); }
    void DropFinishedEvent() { m_hFinishedEvent.reset(); }
};

// Written through the same stream as the trace, so its place among the
// lines is the order in which things happened.
void MarkStopped(DWORD state)
{
    if (state == SERVICE_STOPPED)
        OutputDebugStringA(kStoppedMarker);
}

struct RegistryValue {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
std::vector<BYTE> Text(const std::wstring& text)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + text.size() * sizeof(wchar_t));
}

class VelmorinServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        ASSERT_TRUE(m_trace.Started()) << m_trace.StartError();
        m_sink.OnStatus(MarkStopped);
        ASSERT_TRUE(CRegistryPinJournal(kTestJournalPath).Remove());
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        CRegistryPinJournal(kTestJournalPath).Remove();
    }

    void Store(const std::vector<RegistryValue>& values)
    {
        HKEY hKey = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey, nullptr),
            ERROR_SUCCESS);
        for (const RegistryValue& v : values)
            RegSetValueExW(hKey, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        RegCloseKey(hKey);
    }

    // Starts the service, waits for the engine's banner and for the watcher
    // to end (no AMD service here), then stops it.
    void RunOnce()
    {
        StartAndWaitForEngine();
        m_service.CallStop();
        ASSERT_TRUE(m_trace.WaitFor(kStoppedMarker, 10s));
    }

    void StartAndWaitForEngine()
    {
        m_service.CallStart();
        ASSERT_TRUE(m_trace.WaitFor(" Exclusion pattern: " + m_expectedExclusions, 20s));
        // Its last line must be out before the capture ends, and it must be
        // done with the service object before the test drops it.
        ASSERT_TRUE(m_trace.WaitFor(kWatcherEndLine, 20s));
    }

    // The worker's lines: from its first line up to the engine's first.
    std::vector<std::string> WorkerLines()
    {
        std::vector<std::string> lines = m_trace.Lines(), worker;
        auto it = std::find(lines.begin(), lines.end(), "Service Worker Thread");
        for (; it != lines.end() && !it->starts_with(" "); ++it) {
            if (!it->starts_with("ServiceWatch") && !it->starts_with("AMD DLM"))
                worker.push_back(*it);
        }
        return worker;
    }

    bool Traced(const std::string& line)
    {
        std::vector<std::string> lines = m_trace.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The worker's first six lines for the values it read.
    static std::vector<std::string> SettingsLines(const char* dlm, const char* mask, DWORD count, DWORD rate,
                                                  const char* numa)
    {
        return {
            "Service Worker Thread",
            std::string("DLM is ") + dlm,
            std::string("Service thread starting with prioritized affinity of ") + mask,
            "Service thread starting with thread count of " + std::to_string(count),
            "Service thread starting with refresh rate of " + std::to_string(rate),
            std::string("Service thread starting with NUMA fix setting being ") + numa,
        };
    }

    static std::string Hex16(std::uint64_t v)
    {
        char text[17];
        snprintf(text, sizeof text, "%08X%08X", unsigned(v >> 32), unsigned(v));
        return text;
    }

    CRecordingSink m_sink;
    CTraceCapture m_trace;
    CServiceUnderTest m_service;
    std::string m_expectedExclusions;
};

TEST_F(VelmorinServiceTest, EmptyRegistryPassesZerosAndTheEngineAppliesItsDefaults)
{
    RunOnce();
    EXPECT_EQ(WorkerLines(), SettingsLines("DISABLED", "0", 0, 0, "not applied"));

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const DWORD half = info.dwNumberOfProcessors / 2;
    EXPECT_TRUE(Traced(" Refresh rate is 500 ms"));
    EXPECT_TRUE(Traced(" Managing up to " + std::to_string(half) + " software threads simultaneously"));
    EXPECT_TRUE(Traced(" Using prioritized affinity of " + Hex16((std::uint64_t{1} << half) - 1)));
    EXPECT_TRUE(Traced(" Inclusion pattern: *"));
}

TEST_F(VelmorinServiceTest, StoredSettingsReachTheWorkerAndTheEngine)
{
    m_expectedExclusions = "velmo-never.exe";
    Store({{L"EnableDLM", REG_DWORD, Dword(2)},
           {L"ApplyNUMAFix", REG_DWORD, Dword(1)},
           {L"PriotizedAffinity", REG_QWORD, {0x01, 0, 0, 0, 0x80, 0, 0, 0}},
           {L"ThreadCount", REG_DWORD, Dword(3)},
           {L"RefreshRate", REG_DWORD, Dword(250)},
           {L"Inclusions", REG_SZ, Text(L"velmo-none-a.exe;velmo-none-b*")},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    std::vector<std::string> expected = SettingsLines("ENABLED", "8000000001", 3, 250, "APPLIED");
    expected.push_back("Loaded inclusion pattern velmo-none-a.exe;velmo-none-b*");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    EXPECT_EQ(WorkerLines(), expected);
    EXPECT_TRUE(Traced(" Refresh rate is 250 ms"));
    EXPECT_TRUE(Traced(" Managing up to 3 software threads simultaneously"));
    EXPECT_TRUE(Traced(" Using prioritized affinity of 0000008000000001"));
    EXPECT_TRUE(Traced(" NUMA Fix is APPLIED"));
    EXPECT_TRUE(Traced(" Inclusion pattern: velmo-none-a.exe;velmo-none-b*"));
}

TEST_F(VelmorinServiceTest, SettingsOfTheWrongTypeOrSizeCountAsAbsent)
{
    m_expectedExclusions = "velmo-never.exe";
    Store({{L"EnableDLM", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
           {L"ThreadCount", REG_QWORD, {4, 0, 0, 0, 0, 0, 0, 0}},
           {L"RefreshRate", REG_BINARY, {1, 2, 3, 4, 5}},
           {L"PriotizedAffinity", REG_SZ, Text(L"0x0000000000000003")},
           {L"Inclusions", REG_SZ, {}},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    // No inclusion line: a zero-length value is absent.
    std::vector<std::string> expected = SettingsLines("DISABLED", "0", 0, 0, "not applied");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    EXPECT_EQ(WorkerLines(), expected);
    EXPECT_TRUE(Traced(" Refresh rate is 500 ms"));
    // Only one list is empty: no default pattern.
    EXPECT_TRUE(Traced(" Inclusion pattern: "));
}

TEST_F(VelmorinServiceTest, StopWaitsForTheWorkerBeforeReportingStopped)
{
    RunOnce();
    std::vector<std::string> lines = m_trace.Lines();
    auto end = std::find(lines.begin(), lines.end(), kEndLine);
    auto stopped = std::find(lines.begin(), lines.end(), kStoppedMarker);
    ASSERT_NE(end, lines.end());
    EXPECT_LT(end, stopped);
    EXPECT_EQ(WaitForSingleObject(m_service.FinishedEvent(), 0), WAIT_OBJECT_0);

    std::vector<StatusReport> reports = m_sink.Statuses();
    ASSERT_EQ(reports.size(), 4u);
    const DWORD states[] = {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reports[i].state, states[i]) << i;
    EXPECT_EQ(reports[2].checkPoint, reports[0].checkPoint + 1);

    std::vector<EventEntry> events = {
        {L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin OnStart"},
        {L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin OnStop"},
    };
    EXPECT_EQ(m_sink.Events(), events);
}

TEST_F(VelmorinServiceTest, ShutdownReportsStoppedWithoutStoppingTheEngine)
{
    StartAndWaitForEngine();
    m_service.CallShutdown();

    std::vector<StatusReport> reports = m_sink.Statuses();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].state, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(WaitForSingleObject(m_service.StopEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(m_sink.Events().size(), 1u); // OnStart's only
    EXPECT_FALSE(Traced(kEndLine));

    // What the program does once the dispatcher has returned: the engine
    // ends its run and releases, and both routines are done with the object
    // before it goes. The SCM hears nothing more.
    EXPECT_TRUE(m_service.EndRoutines(20000));
    EXPECT_TRUE(Traced(kEndLine));
    EXPECT_TRUE(Traced(" Unmanaging all threads"));
    EXPECT_EQ(m_sink.Statuses().size(), 3u);
}


TEST_F(VelmorinServiceTest, FailedWaitForTheWorkerFailsTheStop)
{
    // Never started: no worker uses the events.
    m_service.DropFinishedEvent();
    m_service.CallStop();

    std::vector<StatusReport> reports = m_sink.Statuses();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].state, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(reports[1].state, static_cast<DWORD>(SERVICE_START_PENDING)); // the state before the request
    std::vector<EventEntry> events = {
        {L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin OnStop"},
        {L"velmosvc", EVENTLOG_ERROR_TYPE, L"velmosvc", L"Service Stop failed w/err 0x00000006"},
    };
    EXPECT_EQ(m_sink.Events(), events);
    EXPECT_EQ(WaitForSingleObject(m_service.StopEvent(), 0), WAIT_OBJECT_0);
}

} // namespace

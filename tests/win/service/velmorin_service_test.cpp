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
#include "tests/win/support/deadline.h"
#include "tests/win/support/trace_capture.h"

namespace {

using namespace std::chrono_literals;

// Runs CVelmorinService inside the test program and checks it from outside: values go into the
// registry, the service is started and stopped through a subclass, and the results are read from
// the trace, the recorded status reports and the recorded events. The worker, the watcher and the
// engine write to one trace from their own threads, so a test waits for a known line before it
// compares anything. Settings have to be stored before the start, and the banner and the watcher's
// last line have to be seen before the stop.
constexpr const char* kEndLine = "Service Worker Thread ending";
constexpr const char* kWatcherEndLine = "AMD DLM service not installed. Not polling its status.";
constexpr const char* kStoppedMarker = "test: SERVICE_STOPPED reported";

// Journal of this test program's services, apart from an installed one's.
constexpr const wchar_t* kTestJournalPath = L"SYSTEM\\CurrentControlSet\\Services\\velmosvc-test\\PinJournal";

// Opens the service's start, stop and shutdown handlers to the tests, which call them directly in
// place of the SCM. It uses the real engine OS unless given another, and a pin journal of its own.
class CServiceUnderTest : public CVelmorinService {
public:
    explicit CServiceUnderTest(IEngineOs& os = GetWin32EngineOs()) : CVelmorinService(os, kTestJournalPath) {}
    void CallStart() { Start(0, nullptr); }
    void CallStop() { Stop(); }
    void CallShutdown() { Shutdown(); }
    // Leaves the service with a null handle, so that a wait on the finished event fails at once
    // instead of blocking.
    void DropFinishedEvent() { m_hFinishedEvent.reset(); }
};

// Written through the same stream as the trace, so its place among the
// lines is the order in which things happened.
void MarkStopped(DWORD state)
{
    // Other states are left out, so the marker stands in the trace only where the service reported
    // that it had stopped.
    if (state == SERVICE_STOPPED)
        OutputDebugStringA(kStoppedMarker);
}

// One value exactly as it goes into the registry: type and bytes are chosen separately, so a test
// can store data under a type that does not suit it.
struct RegistryValue {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Little-endian, as the registry keeps a REG_DWORD: 250 becomes FA 00 00 00.
std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
// The terminating null is not included, and each character takes two bytes: L"1" is stored as 31
// 00. Tests that read text as a number depend on this size.
std::vector<BYTE> Text(const std::wstring& text)
{
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + text.size() * sizeof(wchar_t));
}

class VelmorinServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A run that broke off may have left settings behind. The key is often absent, so the
        // result is not checked.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        ASSERT_TRUE(m_trace.Started()) << m_trace.StartError();
        m_sink.OnStatus(MarkStopped);
        // A journal left by an earlier run must not reach this test's engine.
        ASSERT_TRUE(CRegistryPinJournal(kTestJournalPath).Remove());
    }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
        CRegistryPinJournal(kTestJournalPath).Remove();
    }

    // Writes the values under the service's real settings key, creating it if needed. The service
    // object already exists by then, so the tests rely on settings being read at the start and not
    // in the constructor.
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
        // Stopping comes only after the banner and the watcher's end were seen; an earlier stop
        // could end the run before the lines the tests compare are written.
        m_service.CallStop();
        ASSERT_TRUE(m_trace.WaitFor(kStoppedMarker, 10s));
    }

    void StartAndWaitForEngine()
    {
        m_service.CallStart();
        // The exclusion pattern is part of the line waited for, so a test that stores Exclusions
        // must put the same text into m_expectedExclusions before starting, or this wait runs out.
        ASSERT_TRUE(m_trace.WaitFor(" Exclusion pattern: " + m_expectedExclusions, 20s));
        // Its last line must be out before the capture ends, and it must be
        // done with the service object before the test drops it.
        ASSERT_TRUE(m_trace.WaitFor(kWatcherEndLine, 20s));
    }

    // The worker's lines: from its first line up to the engine's first.
    std::vector<std::string> WorkerLines()
    {
        // Lines of the engine begin with a space, and the first of them ends the search. If the
        // worker's first line is not there, the result is empty and the comparison fails.
        std::vector<std::string> lines = m_trace.Lines(), worker;
        auto it = std::find(lines.begin(), lines.end(), "Service Worker Thread");
        for (; it != lines.end() && !it->starts_with(" "); ++it) {
            // The watcher runs beside the worker, so its lines can fall anywhere between the
            // worker's and are left out.
            if (!it->starts_with("ServiceWatch") && !it->starts_with("AMD DLM"))
                worker.push_back(*it);
        }
        return worker;
    }

    // Compares whole lines, including the leading space of the engine's; a part of a line does not
    // count.
    bool Traced(const std::string& line)
    {
        std::vector<std::string> lines = m_trace.Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The worker's first six lines for the values it read.
    static std::vector<std::string> SettingsLines(const char* dlm, const char* mask, DWORD count, DWORD rate,
                                                  const char* numa)
    {
        // The worker prints what it read, before the engine applies defaults or limits. The mask
        // is expected as hexadecimal text without leading zeros, such as 8000000001, unlike the
        // engine's sixteen digits.
        return {
            "Service Worker Thread",
            std::string("DLM is ") + dlm,
            std::string("Service thread starting with prioritized affinity of ") + mask,
            "Service thread starting with thread count of " + std::to_string(count),
            "Service thread starting with refresh rate of " + std::to_string(rate),
            std::string("Service thread starting with NUMA fix setting being ") + numa,
        };
    }

    // Prints the two 32-bit halves one after the other, padded with zeros: 0x8000000001 gives
    // 0000008000000001. The buffer holds sixteen digits and the terminator.
    static std::string Hex16(std::uint64_t v)
    {
        char text[17];
        snprintf(text, sizeof text, "%08X%08X", unsigned(v >> 32), unsigned(v));
        return text;
    }

    // One bit for each processor the system reports as active; eight processors usually give 0xFF.
    // Tests derive their expectations from it so that they hold on different machines.
    static std::uint64_t ActiveMask()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwActiveProcessorMask;
    }

    static EventEntry Event(WORD type, const std::wstring& message) { return {L"velmosvc", type, L"velmosvc", message}; }

    // OnStart, then the warnings, then OnStop.
    static std::vector<EventEntry> EventsWithWarnings(const std::vector<std::wstring>& warnings)
    {
        // The order matters, because the result is compared with the recorded list as a whole; a
        // missing, extra or swapped event fails the test.
        std::vector<EventEntry> events{Event(EVENTLOG_INFORMATION_TYPE, L"Velmorin OnStart")};
        for (const std::wstring& warning : warnings)
            events.push_back(Event(EVENTLOG_WARNING_TYPE, warning));
        events.push_back(Event(EVENTLOG_INFORMATION_TYPE, L"Velmorin OnStop"));
        return events;
    }

    CRecordingSink m_sink;
    CTraceCapture m_trace;
    // Declared after the sink and the capture, so it is destroyed before them and can still report
    // and trace while it goes.
    CServiceUnderTest m_service;
    std::string m_expectedExclusions;
};

TEST_F(VelmorinServiceTest, EmptyRegistryPassesZerosAndTheEngineAppliesItsDefaults)
{
    RunOnce();
    // The worker passes absent numbers on as zeros; the defaults checked below come from the
    // engine.
    EXPECT_EQ(WorkerLines(), SettingsLines("DISABLED", "0", 0, 0, "not applied"));

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    // By default the engine takes half of the processors, and the mask covers the lowest ones:
    // with 8 processors, half is 4 and the mask is (1 << 4) - 1 = 0xF, printed as
    // 000000000000000F.
    const DWORD half = info.dwNumberOfProcessors / 2;
    EXPECT_TRUE(Traced(" Refresh rate is 500 ms"));
    EXPECT_TRUE(Traced(" Managing up to " + std::to_string(half) + " software threads simultaneously"));
    EXPECT_TRUE(Traced(" Using prioritized affinity of " + Hex16((std::uint64_t{1} << half) - 1)));
    EXPECT_TRUE(Traced(" Inclusion pattern: *"));
}

TEST_F(VelmorinServiceTest, StoredSettingsReachTheWorkerAndTheEngine)
{
    m_expectedExclusions = "velmo-never.exe";
    // EnableDLM is 2 to show that a value other than 1 also turns it on. The affinity bytes are
    // little-endian: 0x01 is bit 0, and 0x80 in the fifth byte is 0x80 << 32, together
    // 0x8000000001.
    Store({{L"EnableDLM", REG_DWORD, Dword(2)},
           {L"ApplyNUMAFix", REG_DWORD, Dword(1)},
           {L"PriotizedAffinity", REG_QWORD, {0x01, 0, 0, 0, 0x80, 0, 0, 0}},
           {L"ThreadCount", REG_DWORD, Dword(3)},
           {L"RefreshRate", REG_DWORD, Dword(250)},
           {L"Inclusions", REG_SZ, Text(L"velmo-none-a.exe;velmo-none-b*")},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    // The worker shows the mask as stored, even with bits for processors this machine lacks; only
    // the engine's banner shows the reduced one.
    std::vector<std::string> expected = SettingsLines("ENABLED", "8000000001", 3, 250, "APPLIED");
    expected.push_back("Loaded inclusion pattern velmo-none-a.exe;velmo-none-b*");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    EXPECT_EQ(WorkerLines(), expected);
    EXPECT_TRUE(Traced(" Refresh rate is 250 ms"));
    EXPECT_TRUE(Traced(" Managing up to 3 software threads simultaneously"));
    // Processors the machine does not have are dropped from the mask.
    EXPECT_TRUE(Traced(" Using prioritized affinity of " + Hex16(0x8000000001 & ActiveMask())));
    EXPECT_TRUE(Traced(" NUMA Fix is APPLIED"));
    EXPECT_TRUE(Traced(" Inclusion pattern: velmo-none-a.exe;velmo-none-b*"));
}

TEST_F(VelmorinServiceTest, SettingsOfTheWrongTypeOrSizeCountAsAbsentAndAreTold)
{
    m_expectedExclusions = "velmo-never.exe";
    // None of the numbers fits its setting: eight or five bytes where a DWORD has four, and for
    // the affinity eighteen characters, 36 bytes, where a QWORD has eight. The size decides, even
    // though the values 1 and 4 would fit.
    Store({{L"EnableDLM", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
           {L"ThreadCount", REG_QWORD, {4, 0, 0, 0, 0, 0, 0, 0}},
           {L"RefreshRate", REG_BINARY, {1, 2, 3, 4, 5}},
           {L"PriotizedAffinity", REG_SZ, Text(L"0x0000000000000003")},
           {L"Inclusions", REG_SZ, {}},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    // No inclusion line: a zero-length value is absent, and of its own type.
    const std::vector<std::wstring> warnings = {
        L"Setting \"EnableDLM\" is stored as REG_QWORD, not REG_DWORD; its data cannot be read that way, so it "
        L"counts as absent",
        L"Setting \"PriotizedAffinity\" is stored as REG_SZ, not REG_QWORD; its data cannot be read that way, so it "
        L"counts as absent",
        L"Setting \"ThreadCount\" is stored as REG_QWORD, not REG_DWORD; its data cannot be read that way, so it "
        L"counts as absent",
        L"Setting \"RefreshRate\" is stored as REG_BINARY, not REG_DWORD; its data cannot be read that way, so it "
        L"counts as absent",
    };
    // Settings that count as absent reach the worker as zeros, just as with an empty registry.
    std::vector<std::string> expected = SettingsLines("DISABLED", "0", 0, 0, "not applied");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    // The warnings come after the settings and pattern lines, in the service's own order and not
    // in that of Store: the affinity is told before the thread count. The text is plain ASCII, so
    // narrowing it character by character loses nothing.
    for (const std::wstring& warning : warnings)
        expected.push_back("WARNING: " + std::string(warning.begin(), warning.end()));
    EXPECT_EQ(WorkerLines(), expected);
    EXPECT_TRUE(Traced(" Refresh rate is 500 ms"));
    // Only one list is empty: no default pattern.
    EXPECT_TRUE(Traced(" Inclusion pattern: "));
    // The event log gets the same sentences without the "WARNING: " prefix of the trace.
    EXPECT_EQ(m_sink.Events(), EventsWithWarnings(warnings));
}

TEST_F(VelmorinServiceTest, OtherTypesThatFitAreReadByteForByteAndTold)
{
    m_expectedExclusions = "velmo-never.exe";
    // These values are no longer than their settings, so their bytes are used: L"0" is 30 00, read
    // as 0x30 = 48, and the single byte of ApplyNUMAFix is read as 1.
    Store({{L"EnableDLM", REG_SZ, Text(L"0")},
           {L"PriotizedAffinity", REG_DWORD, Dword(1)}, // a 32-bit mask loses nothing: not told
           {L"ThreadCount", REG_SZ, Text(L"1")},
           {L"RefreshRate", REG_DWORD, Dword(250)},
           {L"ApplyNUMAFix", REG_BINARY, {1}},
           {L"Inclusions", REG_EXPAND_SZ, Text(L"velmo-none.exe")},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    // Four entries for the seven stored values: three have the right type, and the affinity's
    // narrower DWORD is accepted silently.
    const std::vector<std::wstring> warnings = {
        L"Setting \"EnableDLM\" is stored as REG_SZ, not REG_DWORD; its bytes are read as 48 (on)",
        L"Setting \"ThreadCount\" is stored as REG_SZ, not REG_DWORD; its bytes are read as 49",
        L"Setting \"ApplyNUMAFix\" is stored as REG_BINARY, not REG_DWORD; its bytes are read as 1 (on)",
        L"Setting \"Inclusions\" is stored as REG_EXPAND_SZ, not REG_SZ; its bytes are read as the text "
        L"\"velmo-none.exe\"",
    };
    // The design's reading stays: "0" is the byte 0x30, so on; "1" is 49.
    std::vector<std::string> expected = SettingsLines("ENABLED", "1", 49, 250, "APPLIED");
    expected.push_back("Loaded inclusion pattern velmo-none.exe");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    for (const std::wstring& warning : warnings)
        expected.push_back("WARNING: " + std::string(warning.begin(), warning.end()));
    EXPECT_EQ(WorkerLines(), expected);
    // The 49 made from the text "1" is really used by the engine, not just printed by the worker.
    EXPECT_TRUE(Traced(" Managing up to 49 software threads simultaneously"));
    EXPECT_EQ(m_sink.Events(), EventsWithWarnings(warnings));
}

// The log's size cap is read before the worker starts, but a wrong type is
// told with the engine's settings, like theirs.
struct LogCapCase {
    // Type and data go into LogFileMaxBytes as they are; warning is the full sentence expected in
    // both the trace and the event log.
    DWORD type;
    std::vector<BYTE> data;
    const wchar_t* warning;
};

// Takes over the fixture's set-up and clean-up, so each case runs with a fresh service and an
// empty settings key.
class LogCapTypeTest : public VelmorinServiceTest, public testing::WithParamInterface<LogCapCase> {};

TEST_P(LogCapTypeTest, IsTold)
{
    const LogCapCase& c = GetParam();
    m_expectedExclusions = "velmo-never.exe";
    Store({{L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}, {L"LogFileMaxBytes", c.type, c.data}});
    RunOnce();
    std::vector<std::string> expected = SettingsLines("DISABLED", "0", 0, 0, "not applied");
    expected.push_back("Loaded exclusion pattern velmo-never.exe");
    // The worker's part of the trace ends with this warning, although the cap was read earlier;
    // placing it elsewhere would fail the comparison of the whole list.
    expected.push_back("WARNING: " + std::string(c.warning, c.warning + wcslen(c.warning)));
    EXPECT_EQ(WorkerLines(), expected);
    EXPECT_EQ(m_sink.Events(), EventsWithWarnings({c.warning}));
}

// One case fits and two do not. L"1" is the bytes 31 00, read as 49. The QWORD holds 0x1000 =
// 4096, which a DWORD could hold, but its eight bytes are too many; so are the nine of the binary
// value.
INSTANTIATE_TEST_SUITE_P(
    StoredTypes, LogCapTypeTest,
    testing::Values(
        LogCapCase{REG_SZ, Text(L"1"),
                   L"Setting \"LogFileMaxBytes\" is stored as REG_SZ, not REG_DWORD; its bytes are read as 49"},
        LogCapCase{REG_QWORD, {0, 0x10, 0, 0, 0, 0, 0, 0},
                   L"Setting \"LogFileMaxBytes\" is stored as REG_QWORD, not REG_DWORD; its data cannot be read that "
                   L"way, so it counts as absent"},
        LogCapCase{REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                   L"Setting \"LogFileMaxBytes\" is stored as REG_BINARY, not REG_DWORD; its data cannot be read that "
                   L"way, so it counts as absent"}));

TEST_F(VelmorinServiceTest, MaskAndPeriodTheMachineCannotHonourAreToldAndFitted)
{
    const std::uint64_t active = ActiveMask();
    // The test needs a processor bit that is missing here, and it uses bit 63; a machine with that
    // processor cannot show the case.
    if (active >> 63)
        GTEST_SKIP() << "every processor bit exists here";
    // Keeps only the lowest set bit: for 0xFF this is 1, for 0x0C it is 4. That processor exists,
    // so the stored mask has exactly one bit that can be used.
    const std::uint64_t lowest = active & (0 - active);
    const std::uint64_t mask = (std::uint64_t{1} << 63) | lowest;
    m_expectedExclusions = "velmo-never.exe";
    Store({{L"EnableDLM", REG_DWORD, Dword(1)},
           {L"PriotizedAffinity", REG_QWORD, {BYTE(mask), BYTE(mask >> 8), BYTE(mask >> 16), BYTE(mask >> 24),
                                               BYTE(mask >> 32), BYTE(mask >> 40), BYTE(mask >> 48), BYTE(mask >> 56)}},
           {L"ThreadCount", REG_DWORD, Dword(1)},
           {L"RefreshRate", REG_DWORD, Dword(0xFFFFFFFF)},
           {L"Inclusions", REG_SZ, Text(L"velmo-none.exe")},
           {L"Exclusions", REG_SZ, Text(L"velmo-never.exe")}});
    RunOnce();
    const std::string maskText = Hex16(mask), activeText = Hex16(active), usedText = Hex16(lowest);
    // In the order the engine tells them, the period before the mask. With active processors 0xFF
    // the mask 8000000000000001 is cut down to 0000000000000001, and the period of 0xFFFFFFFF ms
    // to 60000.
    const std::vector<std::wstring> warnings = {
        L"Refresh rate of 4294967295 ms is longer than the longest of 60000 ms; 60000 ms used",
        L"Prioritized affinity " + std::wstring(maskText.begin(), maskText.end()) +
            L" names processors this machine does not have (active mask " +
            std::wstring(activeText.begin(), activeText.end()) + L"); " +
            std::wstring(usedText.begin(), usedText.end()) + L" used",
    };
    // The engine finds these, not the worker, so the lines carry its leading space and are looked
    // up one by one instead of through WorkerLines.
    for (const std::wstring& warning : warnings)
        EXPECT_TRUE(Traced(" ! WARNING: " + std::string(warning.begin(), warning.end())));
    EXPECT_TRUE(Traced(" Refresh rate is 60000 ms"));
    EXPECT_TRUE(Traced(" Using prioritized affinity of " + usedText));
    EXPECT_EQ(m_sink.Events(), EventsWithWarnings(warnings));
}

TEST_F(VelmorinServiceTest, MaskWithNoProcessorOfTheMachineDoesNotBeginTheEngine)
{
    const std::uint64_t active = ActiveMask();
    if (active >> 63)
        GTEST_SKIP() << "every processor bit exists here";
    // The last of the eight little-endian bytes is the highest, so 0x80 there sets bit 63 alone
    // and nothing is left after missing processors are removed. One usable bit would have been
    // enough for the engine to begin.
    Store({{L"EnableDLM", REG_DWORD, Dword(1)},
           {L"PriotizedAffinity", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0x80}},
           {L"ThreadCount", REG_DWORD, Dword(1)}});
    // RunOnce does not fit here, because it waits for a banner that does not come. The worker's
    // last line takes its place.
    m_service.CallStart();
    ASSERT_TRUE(m_trace.WaitFor(kEndLine, 20s));
    ASSERT_TRUE(m_trace.WaitFor(kWatcherEndLine, 20s));
    m_service.CallStop();
    ASSERT_TRUE(m_trace.WaitFor(kStoppedMarker, 10s));

    const std::string activeText = Hex16(active);
    const std::wstring error = L"Prioritized affinity 8000000000000000 names no processor of this machine (active "
                               L"mask " + std::wstring(activeText.begin(), activeText.end()) + L"). Unable to begin.";
    EXPECT_TRUE(Traced(" ! ERROR: " + std::string(error.begin(), error.end())));
    EXPECT_FALSE(Traced(" Refresh rate is 500 ms")); // no banner
    // The engine's error is recorded as a warning event, between the usual start and stop events.
    EXPECT_EQ(m_sink.Events(), EventsWithWarnings({error}));
    // A worker that ended early does not hold up the stop; the service still finishes as stopped.
    EXPECT_EQ(m_sink.Statuses().back().state, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(VelmorinServiceTest, StopWaitsForTheWorkerBeforeReportingStopped)
{
    RunOnce();
    std::vector<std::string> lines = m_trace.Lines();
    auto end = std::find(lines.begin(), lines.end(), kEndLine);
    auto stopped = std::find(lines.begin(), lines.end(), kStoppedMarker);
    ASSERT_NE(end, lines.end());
    // Both iterators point into one copy of the trace, so the smaller one is the line written
    // earlier. RunOnce has already waited for the marker, so it is present.
    EXPECT_LT(end, stopped);
    // A timeout of zero only looks at the event: it must already be signalled, and still be so
    // after the stop has used it.
    EXPECT_EQ(WaitForSingleObject(m_service.FinishedEvent(), 0), WAIT_OBJECT_0);

    std::vector<RecordedStatus> reports = m_sink.Statuses();
    ASSERT_EQ(reports.size(), 4u);
    const DWORD states[] = {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reports[i].state, states[i]) << i;
    // The checkpoint goes on from the start's pending report instead of beginning again, so the
    // stop's is exactly one higher.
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

    std::vector<RecordedStatus> reports = m_sink.Statuses();
    // Start pending, running and stopped: a shutdown reports no stop pending in between.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].state, static_cast<DWORD>(SERVICE_STOPPED));
    // The timeout shows that the stop event is not set, which means the worker has not been asked
    // to end and the engine is still running.
    EXPECT_EQ(WaitForSingleObject(m_service.StopEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(m_sink.Events().size(), 1u); // OnStart's only
    EXPECT_FALSE(Traced(kEndLine));

    // What the program does once the dispatcher has returned: the engine
    // ends its run and releases, and both routines are done with the object
    // before it goes. The SCM hears nothing more.
    EXPECT_TRUE(m_service.EndRoutines(ScaledDeadline(20000)));
    // Written before the routines ended; the capture may still be reading.
    EXPECT_TRUE(m_trace.WaitFor(kEndLine, 10s));
    // This engine line shows that managed threads were released on this way out too, although no
    // stop was requested through the SCM.
    EXPECT_TRUE(m_trace.WaitFor(" Unmanaging all threads", 10s));
    // Still the three from before: ending the routines must not send another report after the
    // service has said it stopped.
    EXPECT_EQ(m_sink.Statuses().size(), 3u);
}


TEST_F(VelmorinServiceTest, FailedWaitForTheWorkerFailsTheStop)
{
    // Never started: no worker uses the events.
    m_service.DropFinishedEvent();
    // The stop handler meets the null handle left by DropFinishedEvent, so its wait fails
    // immediately.
    m_service.CallStop();

    std::vector<RecordedStatus> reports = m_sink.Statuses();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].state, static_cast<DWORD>(SERVICE_STOP_PENDING));
    // The service was not started, so the state it falls back to is the initial one, start
    // pending, and not running.
    EXPECT_EQ(reports[1].state, static_cast<DWORD>(SERVICE_START_PENDING)); // the state before the request
    // No start event, since Start was not called. Code 6 is ERROR_INVALID_HANDLE, the result of
    // waiting on a null handle.
    std::vector<EventEntry> events = {
        {L"velmosvc", EVENTLOG_INFORMATION_TYPE, L"velmosvc", L"Velmorin OnStop"},
        {L"velmosvc", EVENTLOG_ERROR_TYPE, L"velmosvc", L"Service Stop failed w/err 0x00000006"},
    };
    EXPECT_EQ(m_sink.Events(), events);
    // The stop event was set before the wait failed and stays set; only the reported state is put
    // back.
    EXPECT_EQ(WaitForSingleObject(m_service.StopEvent(), 0), WAIT_OBJECT_0);
}

} // namespace

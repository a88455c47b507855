// Configuration defaults and checks, the banner, the cycle and its stop, and
// the destructor.
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "tests/unit/engine/engine_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;

class EngineRunTest : public EngineTest {};

class EngineOn16Cpus : public EngineTest {
protected:
    EngineOn16Cpus() : EngineTest(16) {}
};

class EngineOn1Cpu : public EngineTest {
protected:
    EngineOn1Cpu() : EngineTest(1) {}
};

class EngineOn64Cpus : public EngineTest {
protected:
    EngineOn64Cpus() : EngineTest(64) {}
};

} // namespace

TEST_F(EngineRunTest, RefreshRateDefaults)
{
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 500}, {50, 500}, {99, 500}, {100, 100}, {2000, 2000}};
    AddProcess(100, L"game.exe", {0});
    for (auto [given, used] : cases) {
        EngineConfig config;
        config.refreshRate = given;
        Make(config);
        const std::uint64_t before = sim.Now();
        ASSERT_TRUE(RunCycles(2));
        EXPECT_EQ(Matching(L" Refresh rate is"), Lines{L" Refresh rate is " + std::to_wstring(used) + L" ms"});
        // The only time that passes is the one wait that timed out.
        EXPECT_EQ(sim.Now() - before, std::uint64_t{used} * 10000);
    }
}

TEST_F(EngineOn16Cpus, BannerWithDefaultsOnSixteenProcessors)
{
    EngineConfig config;
    config.threadCount = 0;
    config.prioritizedAffinity = 0;
    config.applyNumaFix = true;
    config.inclusions = L"game*.exe";
    config.exclusions = L"gamebar.exe";
    AddProcess(100, L"game.exe", {0});
    Make(config);
    ASSERT_TRUE(RunCycles(1));
    const Lines banner(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(banner, (Lines{L" Refresh rate is 500 ms", L" Managing up to 8 software threads simultaneously",
                             L" System has 16 logical CPU cores and an active mask of 000000000000FFFF",
                             L" Using prioritized affinity of 00000000000000FF", L" NUMA Fix is APPLIED",
                             L" Inclusion pattern: game*.exe", L" Exclusion pattern: gamebar.exe", L""}));
    EXPECT_TRUE(sim.PriorityRaised());
}

TEST_F(EngineOn64Cpus, LargeMaskPrintsAsTwoHalves)
{
    EngineConfig config;
    config.prioritizedAffinity = 0x8000000100000002ull;
    AddProcess(100, L"game.exe", {0});
    Make(config);
    ASSERT_TRUE(RunCycles(1));
    EXPECT_EQ(Matching(L" Using"), Lines{L" Using prioritized affinity of 8000000100000002"});
    EXPECT_EQ(Matching(L" NUMA"), Lines{L" NUMA Fix is NOT applied"});
}

TEST_F(EngineOn1Cpu, FailedChecksEndTheRunBeforeTheBanner)
{
    struct Case {
        std::uint32_t threadCount;
        std::uint64_t affinity;
        std::wstring message;
    };
    const Case cases[] = {
        {0, 0, L"ERROR: Threads to manage is 0. Unable to begin."},
        {4, 0, L"ERROR: No prioritized affinity set (0)."},
    };
    for (const Case& c : cases) {
        EngineConfig config;
        config.threadCount = c.threadCount;
        config.prioritizedAffinity = c.affinity;
        Make(config);
        EXPECT_FALSE(RunCycles(1));
        EXPECT_EQ(lines, Lines{c.message});
        EXPECT_FALSE(sim.PriorityRaised());
        EXPECT_TRUE(sim.SnapshotFlags().empty());
    }
}

// On 4 processors (active mask F): what the registry can hold but the machine
// cannot honour is told after the defaults, in the trace and to the handler,
// and the run uses what can be used or does not begin.
TEST_F(EngineRunTest, SettingsTheMachineCannotHonourAreTold)
{
    struct Case {
        std::uint32_t refreshRate;
        std::uint64_t affinity;
        Lines told;         // the lines between the defaults and the banner
        bool runs;
        std::uint32_t usedRate;     // banner line 1 and the wait
        std::wstring usedAffinity;  // banner line 4
    };
    const Case cases[] = {
        {60000, 0xF, {}, true, 60000, L"000000000000000F"},
        {60001, 0x1, {L" ! WARNING: Refresh rate of 60001 ms is longer than the longest of 60000 ms; 60000 ms used"},
         true, 60000, L"0000000000000001"},
        {0x7FFFFFFF, 0x1,
         {L" ! WARNING: Refresh rate of 2147483647 ms is longer than the longest of 60000 ms; 60000 ms used"}, true,
         60000, L"0000000000000001"},
        {0xFFFFFFFF, 0x1,
         {L" ! WARNING: Refresh rate of 4294967295 ms is longer than the longest of 60000 ms; 60000 ms used"}, true,
         60000, L"0000000000000001"},
        {500, 0x1C,
         {L" ! WARNING: Prioritized affinity 000000000000001C names processors this machine does not have (active "
          L"mask 000000000000000F); 000000000000000C used"},
         true, 500, L"000000000000000C"},
        {500, 0x30,
         {L" ! ERROR: Prioritized affinity 0000000000000030 names no processor of this machine (active mask "
          L"000000000000000F). Unable to begin."},
         false, 0, L""},
        {0xFFFFFFFF, 0x8000000000000000ull,
         {L" ! WARNING: Refresh rate of 4294967295 ms is longer than the longest of 60000 ms; 60000 ms used",
          L" ! ERROR: Prioritized affinity 8000000000000000 names no processor of this machine (active mask "
          L"000000000000000F). Unable to begin."},
         false, 0, L""},
    };
    AddProcess(100, L"game.exe", {3000, 3000, 3000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refreshRate);
        SCOPED_TRACE(c.affinity);
        EngineConfig config;
        config.refreshRate = c.refreshRate;
        config.prioritizedAffinity = c.affinity;
        config.threadCount = 3;
        Lines handed;
        Make(config).SetSettingWarningHandler([&](const std::wstring& text) { handed.push_back(text); });
        std::vector<std::uint64_t> pinned;
        betweenCycles = [&](int) {
            pinned = {sim.ThreadMask(101), sim.ThreadMask(102), sim.ThreadMask(103)};
        };
        const std::uint64_t before = sim.Now();
        const std::size_t snapshots = sim.SnapshotFlags().size();
        EXPECT_EQ(RunCycles(2), c.runs);

        const Lines told(lines.begin(), lines.begin() + std::min(lines.size(), c.told.size()));
        EXPECT_EQ(told, c.told);
        Lines texts;
        for (const std::wstring& line : c.told)
            texts.push_back(line.substr(line.find(L": ") + 2));
        EXPECT_EQ(handed, texts);
        if (!c.runs) {
            EXPECT_EQ(lines, c.told); // no banner, nothing sampled
            EXPECT_EQ(sim.SnapshotFlags().size(), snapshots);
            continue;
        }
        EXPECT_EQ(lines.at(c.told.size()), L" Refresh rate is " + std::to_wstring(c.usedRate) + L" ms");
        EXPECT_EQ(Matching(L" Using"), Lines{L" Using prioritized affinity of " + c.usedAffinity});
        // One wait timed out, of the period used: never one without end.
        EXPECT_EQ(sim.Now() - before, std::uint64_t{c.usedRate} * 10000);
        // The second cycle pins the three busy threads on what is used.
        const std::uint64_t used = std::stoull(c.usedAffinity, nullptr, 16);
        EXPECT_EQ(pinned, std::vector<std::uint64_t>(3, used));
    }
}

TEST_F(EngineRunTest, DefaultPatternsOnlyWhenBothListsAreEmpty)
{
    AddProcess(100, L"a.exe", {0});
    AddProcess(200, L"b.exe", {0});

    EngineConfig config;
    config.inclusions = L"";
    Make(config);
    ASSERT_TRUE(RunCycles(1));
    EXPECT_EQ(lines.front(), L" Default exclusion patterns used, inc: * - exc:");
    EXPECT_EQ(Count(L" 0 processes are excluded"), 1u);

    config.exclusions = L"zzz.exe";
    Make(config);
    ASSERT_TRUE(RunCycles(1));
    EXPECT_TRUE(Matching(L" Default").empty());
    EXPECT_EQ(Count(L" Inclusion pattern: "), 1u);
    EXPECT_EQ(Count(L" 2 processes are excluded"), 1u);
}

TEST_F(EngineRunTest, CycleLinesInOrderAndStopRestoresThreads)
{
    AddProcess(100, L"game.exe", {8000, 0});
    AddProcess(200, L"svchost.exe", {9000});
    EngineConfig config;
    config.exclusions = L"svchost.exe";
    Make(WalkEveryThread(config));
    ASSERT_TRUE(RunCycles(2));
    const Lines tail(lines.begin() + 8, lines.end());
    EXPECT_EQ(tail, (Lines{L" 1 processes are excluded", L" Managing 0 threads (of 2 in 2 processes) ...",
                           L" 1 processes are excluded", L" Managing 1 threads (of 2 in 2 processes) ...",
                           L" Unmanaging all threads"}));
    EXPECT_EQ(sim.ThreadMask(101), 0xFu);
    EXPECT_TRUE(engine->GetManagedThreads().empty());
    EXPECT_EQ(sim.SnapshotFlags(), (std::vector<std::uint32_t>{6, 6}));
    // Only the two events stay open between and after runs.
    EXPECT_EQ(sim.OpenHandles(), 3); // the fixture's stop event too
    EXPECT_EQ(sim.BadCloses(), 0);
    // The finished event is set at the orderly end (auto-reset: one wait takes it).
    engine.reset();
    EXPECT_TRUE(Matching(L"WARNING").empty());
    EXPECT_EQ(sim.OpenHandles(), 1);
}

TEST_F(EngineRunTest, StopAlreadySignalledRunsOneCycle)
{
    AddProcess(100, L"game.exe", {5000});
    Make(WalkEveryThread());
    sim.SetEvent(stop);
    stopAfter = 100;
    EXPECT_TRUE(engine->Run(stop));
    EXPECT_EQ(sim.SnapshotFlags().size(), 1u);
    EXPECT_EQ(Summaries().size(), 1u);
    EXPECT_EQ(lines.back(), L" Unmanaging all threads");
}

TEST_F(EngineRunTest, NullStopHandleEndsAfterTheFirstCycle)
{
    AddProcess(100, L"game.exe", {5000});
    Make(WalkEveryThread());
    EXPECT_TRUE(engine->Run(nullptr));
    EXPECT_EQ(sim.SnapshotFlags().size(), 1u);
    EXPECT_EQ(lines.back(), L" Unmanaging all threads");
    engine.reset(); // no stop event to signal, no wait, no warning
    EXPECT_TRUE(Matching(L"WARNING").empty());
}

TEST_F(EngineRunTest, ProcessOnlySnapshotsWhenThePrioritizerIsOff)
{
    AddProcess(100, L"game.exe", {5000});
    EngineConfig config;
    config.enableDLM = false;
    Make(WalkEveryThread(config));
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(sim.SnapshotFlags(), (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(sim.threadOpens, 0u);
    EXPECT_EQ(Count(L" 0 processes are excluded"), 3u);
    EXPECT_TRUE(Summaries().empty());

    // From the one call: no walk at all, and still no thread opened.
    Make(config);
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(sim.SnapshotFlags().size(), 3u);
    EXPECT_EQ(sim.systemSnapshots, 3u);
    EXPECT_EQ(sim.threadOpens, 0u);
    EXPECT_EQ(Count(L" 0 processes are excluded"), 3u);
}

// However a run ends, no thread keeps the mask it gave: the failure's own
// line first, then the release.
TEST_F(EngineRunTest, RunEndedByAFailureReleasesItsThreads)
{
    struct Case {
        const char* name;
        std::function<void(CSimulatedMachine&)> breakMachine; // before the third cycle's snapshot
        const wchar_t* failureLine;                            // the last line before the release
        bool throws;
    };
    const Case cases[] = {
        {"snapshot", [](CSimulatedMachine& m) { m.failSnapshot = true; },
         L" Managing 2 threads (of 3 in 1 processes) ...", false},
        {"thread walk", [](CSimulatedMachine& m) { m.failFirstThreadError = 5; },
         L"  WARNING: Thread32First failed with error 5 ()", false},
        {"exception", [](CSimulatedMachine& m) { m.onSnapshot = [] { throw std::runtime_error("lost"); }; },
         L" Managing 2 threads (of 3 in 1 processes) ...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.failSnapshot = false;
        sim.failFirstThreadError = 0;
        sim.onSnapshot = nullptr;
        AddProcess(100, L"game.exe", {5000, 4000, 0});
        Make(WalkEveryThread());
        betweenCycles = [&](int cycle) {
            if (cycle == 2)
                c.breakMachine(sim);
        };
        bool threw = false;
        try {
            EXPECT_FALSE(RunCycles(10));
        } catch (const std::runtime_error&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(cycles, 2);
        EXPECT_TRUE(engine->GetManagedThreads().empty());
        for (std::uint32_t tid : {101u, 102u, 103u})
            EXPECT_EQ(sim.ThreadMask(tid), 0xFu) << tid;
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[lines.size() - 3], c.failureLine);
        EXPECT_EQ(lines[lines.size() - 2], L" Releasing 2 threads: the run ended on a failure");
        EXPECT_EQ(lines.back(), L" Unmanaging all threads");
        EXPECT_EQ(sim.OpenHandles(), 3); // the three events: no snapshot or thread left open
        sim.onSnapshot = nullptr;
        sim.EndProcess(100);
    }

    // The engine's finished event is for the stop alone: the destructor's
    // wait still runs out after a failure, and there is nothing left to undo.
    lines.clear();
    const std::uint64_t before = sim.Now();
    engine.reset();
    EXPECT_EQ(lines, (Lines{L"WARNING: Finished event wait timeout", L" Unmanaging all threads"}));
    EXPECT_EQ(sim.Now() - before, 4u * 500 * 10000) << "four refresh periods";
}

TEST_F(EngineRunTest, FailedThreadWalkReportsTheErrorAndEndsTheRun)
{
    AddProcess(100, L"game.exe", {5000});
    Make(WalkEveryThread());
    sim.failFirstThreadError = 5;
    EXPECT_FALSE(RunCycles(10));
    EXPECT_EQ(lines.back(), L"  WARNING: Thread32First failed with error 5 ()");
    EXPECT_TRUE(Matching(L" Managing 0").empty());
    EXPECT_EQ(sim.OpenHandles(), 3); // the snapshot was closed
}

TEST_F(EngineRunTest, FailedProcessWalkGivesAnEmptyPass)
{
    AddProcess(100, L"game.exe", {5000});
    Make(WalkEveryThread());
    sim.failFirstProcess = true;
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Count(L" 0 processes are excluded"), 2u);
    EXPECT_EQ(Count(L" Managing 0 threads (of 0 in 0 processes) ..."), 2u);
    EXPECT_EQ(sim.threadOpens, 0u);
}

TEST_F(EngineRunTest, SecondRunKeepsTheDefaultsOfTheFirst)
{
    AddProcess(100, L"game.exe", {5000, 3000});
    EngineConfig config;
    config.refreshRate = 0;
    config.threadCount = 0;
    config.prioritizedAffinity = 0;
    Make(config);
    ASSERT_TRUE(RunCycles(2));

    lines.clear();
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(lines[0], L" Refresh rate is 500 ms");
    EXPECT_EQ(lines[1], L" Managing up to 2 software threads simultaneously");
    // A fresh history: the first cycle of the new run has no usage yet.
    EXPECT_EQ(Summaries(), (Lines{L" Managing 0 threads (of 2 in 1 processes) ...",
                                  L" Managing 2 threads (of 2 in 1 processes) ..."}));
    EXPECT_EQ(sim.ThreadMask(101), 0xFu);
    EXPECT_EQ(sim.ThreadMask(102), 0xFu);
}

TEST_F(EngineRunTest, DestroyingAnEngineThatNeverRan)
{
    Make({});
    engine.reset();
    EXPECT_EQ(lines, Lines{L" Unmanaging all threads"});
    EXPECT_EQ(sim.OpenHandles(), 1);
}

// A run still inside a cycle when the destructor's wait runs out: the object
// must outlive the run, and the run must end through the stop.
TEST_F(EngineRunTest, DestroyingDuringAnActiveRunWaitsForIt)
{
    AddProcess(100, L"game.exe", {5000, 4000, 3000});
    Make({});
    std::promise<void> stalled, release;
    std::shared_future<void> released = release.get_future().share();
    int snapshots = 0;
    sim.onSnapshot = [&] {
        if (++snapshots == 3) {
            stalled.set_value();
            released.wait();
        }
    };
    stopAfter = 1000;
    bool runResult = false;
    std::thread runner([&] { runResult = engine->Run(stop); });
    stalled.get_future().wait();

    std::promise<void> destroyed;
    auto destroyedFuture = destroyed.get_future();
    std::thread destroyer([&] {
        engine.reset();
        destroyed.set_value();
    });
    // The destructor gives up on the finished event and must then wait.
    ASSERT_TRUE(sim.WaitForBlockedWaiter(10000));
    EXPECT_EQ(destroyedFuture.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    runner.join();
    destroyer.join();

    EXPECT_TRUE(runResult);
    EXPECT_EQ(snapshots, 3); // the stop took effect at the wait after the stalled cycle
    EXPECT_EQ(Count(L"WARNING: Finished event wait timeout"), 1u);
    EXPECT_EQ(Count(L" Unmanaging all threads"), 2u);
    for (std::uint32_t tid : {101u, 102u, 103u})
        EXPECT_EQ(sim.ThreadMask(tid), 0xFu);
    EXPECT_EQ(sim.OpenHandles(), 1);
}

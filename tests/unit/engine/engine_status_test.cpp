// What the engine tells its status observer after each cycle, and a dry run
// over the read-only machine, which ranks and "pins" without changing a mask.
#include "engine/read_only_engine_os.h"
#include "tests/unit/engine/engine_fixture.h"

namespace {

// Shared by the status tests below. Make builds an engine, Observe attaches to it, and RunCycles
// then fills `seen`, so the three calls have to come in that order.
class EngineStatusTest : public EngineTest {
protected:
    // The processor count is a parameter so that a derived fixture can run the same checks on
    // another machine size. With the default of 4 the active mask is 0xF.
    explicit EngineStatusTest(std::uint32_t processors = 4) : EngineTest(processors) {}
    // Records a copy of every status the engine tells.
    void Observe()
    {
        // The observer belongs to the engine that exists now, so a test that calls Make again has
        // to call Observe again too. Nothing is cleared here: a test that loops over cases empties
        // `seen` itself.
        engine->SetStatusObserver([this](const EngineStatus& s) { seen.push_back(s); });
    }
    // Index i holds the status of cycle i + 1. A run that ends without the stop adds one more
    // entry after those of its completed cycles.
    std::vector<EngineStatus> seen;
};

// Keeps the order of the status, so comparing the result with a vector checks the ranking as well
// as the membership.
std::vector<std::uint32_t> PinnedIds(const EngineStatus& s)
{
    std::vector<std::uint32_t> ids;
    for (const PinnedThreadStatus& t : s.pinned)
        ids.push_back(t.threadId);
    return ids;
}

} // namespace

TEST_F(EngineStatusTest, EachCycleTellsTheSettingsInEffectAndThePinnedThreadsMostUsedFirst)
{
    sim.AddProcess(0x10, L"game.exe");
    sim.AddThread(0x10, 0x11, 3000);
    sim.AddThread(0x10, 0x12, 9000);
    sim.AddProcess(0x20, L"render.exe");
    sim.AddThread(0x20, 0x21, 5000);
    sim.AddThread(0x20, 0x22, 0);
    EngineConfig config;
    // Two places for three busy threads: one has to lose, and a change of load can push another
    // out.
    config.threadCount = 2;
    config.prioritizedAffinity = 0; // the default: the lower half
    // Below the shortest rate of 100 ms, so the status has to show 500, the rate in use, and not
    // the 50 given here.
    config.refreshRate = 50;
    Make(config);
    Observe();
    std::vector<std::set<std::uint32_t>> managed;
    // The hook runs after each cycle, the last one included, so `managed` gets one entry per
    // status and the two can be compared by index at the end. The load set after cycle 2 first
    // counts in cycle 3.
    betweenCycles = [&](int cycle) {
        managed.push_back(engine->GetManagedThreads());
        if (cycle == 2)
            sim.SetLoad(0x11, 9500);
    };
    ASSERT_TRUE(RunCycles(3));
    ASSERT_EQ(seen.size(), 3u);

    const EngineStatus& first = seen[0];
    EXPECT_TRUE(first.settings.enableDLM);
    EXPECT_EQ(first.settings.refreshRate, 500u);
    EXPECT_EQ(first.settings.prioritizedAffinity, 0x3u);
    EXPECT_EQ(first.processors, 4u);
    EXPECT_EQ(first.activeMask, 0xFu);
    EXPECT_EQ(first.settings.inclusions, L"*");
    EXPECT_EQ(first.cycles, 1u);
    EXPECT_EQ(first.threadsSampled, 4u);
    EXPECT_EQ(first.processCount, 2u);
    EXPECT_TRUE(first.pinned.empty()) << "a first sampling has no usage";

    EXPECT_EQ(seen[1].cycles, 2u);
    // With two places, 9000 and 5000 win and the 3000 of thread 0x11 is left out. Both entries
    // carry mask 0x3, the lower half of the four processors that replaced the affinity of 0.
    EXPECT_EQ(seen[1].pinned, (std::vector<PinnedThreadStatus>{{0x10, 0x12, 9000, L"game.exe", L"", {0x3, 0}},
                                                                {0x20, 0x21, 5000, L"render.exe", L"", {0x3, 0}}}));
    EXPECT_EQ(seen[1].pinnedTotal, 2u);
    EXPECT_GT(seen[1].lastCycleTime, seen[0].lastCycleTime);

    // Thread 0x11 went from 3000 to 9500 and now leads the 9000 of 0x12. Thread 0x21 with 5000
    // falls to third place, loses its pin and has to appear in `released`.
    EXPECT_EQ(PinnedIds(seen[2]), (std::vector<std::uint32_t>{0x11, 0x12}));
    EXPECT_EQ(seen[2].released, std::vector<std::uint32_t>{0x21});
    // What the status says is pinned is what is pinned.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::vector<std::uint32_t> ids = PinnedIds(seen[i]);
        EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()), managed[i]) << "cycle " << i + 1;
    }
}

TEST_F(EngineStatusTest, OnlyThreadsThatTookThePinAreListed)
{
    AddProcess(0x10, L"game.exe", {9000, 8000});
    // Thread 0x12 is busy enough to rank second, but setting its mask fails. It must then be
    // missing from the status and from the managed threads alike.
    sim.SetThreadFaults(0x12, {.setAffinity = true});
    Make(EngineConfig{});
    Observe();
    std::vector<std::set<std::uint32_t>> managed;
    betweenCycles = [&](int) { managed.push_back(engine->GetManagedThreads()); };
    ASSERT_TRUE(RunCycles(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(PinnedIds(seen[1]), std::vector<std::uint32_t>{0x11});
    EXPECT_EQ(managed[1], std::set<std::uint32_t>{0x11});
}

TEST_F(EngineStatusTest, MasterSwitchOffStillTellsEachCycle)
{
    AddProcess(0x10, L"game.exe", {9000});
    EngineConfig config;
    config.enableDLM = false;
    Make(config);
    Observe();
    // With the switch off nothing is ranked or pinned, yet the cycle counter and the cycle time
    // still advance, so a reader can tell an idle engine from one that has stopped.
    ASSERT_TRUE(RunCycles(2));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1].settings.enableDLM);
    EXPECT_EQ(seen[1].cycles, 2u);
    EXPECT_TRUE(seen[1].pinned.empty());
    EXPECT_NE(seen[1].lastCycleTime, 0u);
}

TEST_F(EngineStatusTest, DryRunRanksAsARealRunAndChangesNothing)
{
    AddProcess(0x10, L"game.exe", {9000, 100, 7000});
    AddProcess(0x20, L"tool.exe", {8000});
    sim.SetProcessMask(0x10, 0xF); // the NUMA fix would set it
    // A mask the thread had before the run. It differs from both the full mask 0xF and the
    // prioritized 0x2, so an overwrite or a wrong restore would show.
    sim.SetThreadMask(0x12, 0x5);
    EngineConfig config;
    config.applyNumaFix = true;
    config.threadCount = 2;
    config.prioritizedAffinity = 0x2;
    // Set before both runs and left in place, so the dry run and the real one see the same change
    // of load after their second cycle.
    betweenCycles = [this](int cycle) {
        if (cycle == 2)
            sim.SetLoad(0x13, 9500);
    };

    CReadOnlyEngineOs readOnly(sim);
    std::vector<EngineStatus> dry;
    {
        // Built directly and not through Make, because it has to work on `readOnly` instead of the
        // simulated machine itself. The block ends its life before the checks, so whatever its
        // destructor does is covered by them too.
        CThreadPrioritizer engineOnPaper(readOnly, config);
        engineOnPaper.SetStatusObserver([&](const EngineStatus& s) { dry.push_back(s); });
        sim.recordThreadSets = true;
        // Run is called without RunCycles here, so the fixture's cycle counter and limit are set
        // by hand; the run stops after three cycles.
        cycles = 0;
        stopAfter = 3;
        ASSERT_TRUE(engineOnPaper.Run(stop));
    }
    // A run gives masks back when it stops, so comparing masks afterwards would miss a pin that
    // was made and undone. The recorded calls would show it.
    EXPECT_TRUE(sim.threadSets.empty()) << "a thread's mask was set";
    EXPECT_TRUE(sim.ProcessSets().empty()) << "a process's mask was set";
    EXPECT_FALSE(sim.PriorityRaised());
    // Opening a process to read from it is allowed in a dry run; only the right to change it must
    // not be asked for.
    for (const auto& open : sim.ProcessOpens())
        EXPECT_EQ(open.access & kProcessSetInformation, 0u) << "opened to change process " << open.processId;
    EXPECT_EQ(sim.ThreadMask(0x12), 0x5u);
    EXPECT_EQ(sim.ThreadMask(0x11), 0xFu);

    // The same machine, the same settings, for real.
    sim.recordThreadSets = false;
    // The dry run's hook left this load at 9500. Without the reset, thread 0x13 would already lead
    // in the second cycle of the real run and the two runs could not match.
    sim.SetLoad(0x13, 7000);
    Make(config);
    Observe();
    ASSERT_TRUE(RunCycles(3));
    ASSERT_EQ(dry.size(), seen.size());
    for (std::size_t i = 0; i < dry.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PinnedIds(dry[i]), PinnedIds(seen[i]));
        EXPECT_EQ(dry[i].released, seen[i].released);
    }
    // Cycle 2 ranks 9000 and 8000 ahead of 7000. In cycle 3 thread 0x13 has 9500, so it leads
    // 0x11, and 0x21 with 8000 is released.
    EXPECT_EQ(PinnedIds(dry[1]), (std::vector<std::uint32_t>{0x11, 0x21}));
    EXPECT_EQ(PinnedIds(dry[2]), (std::vector<std::uint32_t>{0x13, 0x11}));
    EXPECT_EQ(dry[2].released, std::vector<std::uint32_t>{0x21});
}

namespace {

using Lines = std::vector<std::wstring>;

// On one processor the default thread count, half the processors, comes to 0.
class EngineOn1CpuStatusTest : public EngineStatusTest {
protected:
    EngineOn1CpuStatusTest() : EngineStatusTest(1) {}
};

} // namespace

// A run that ends without the stop leaves one last status saying so, with
// the engine's reason and the settings as stored: its readers must not take
// it for a run with thread management off.
TEST_F(EngineStatusTest, RunThatEndsWithoutTheStopTellsWhyWithTheStoredSettings)
{
    AddProcess(0x10, L"game.exe", {9000});
    struct Case {
        const char* name;
        std::uint64_t affinity;
        int failSnapshotAt; // 0: never
        EngineRunState runState;
        std::wstring reason;
        std::uint64_t cycles;
    };
    const Case cases[] = {
        {"a mask naming no processor", 0x30, 0, EngineRunState::Refused,
         L"Prioritized affinity 0000000000000030 names no processor of this machine (active mask "
         L"000000000000000F). Unable to begin.",
         0},
        {"a snapshot that fails in the third cycle", 0x1, 3, EngineRunState::Failed,
         L"The system snapshot of processes and threads could not be taken.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineConfig config;
        config.prioritizedAffinity = c.affinity;
        // The rate of 0 and the control character in the exclusions are there to tell `stored`
        // from `settings`: the first has to return both as given, while the second shows the rate
        // in use, 500.
        config.refreshRate = 0;
        config.exclusions = L"x\x01";
        config = WalkEveryThread(config);
        Make(config);
        Observe();
        seen.clear();
        sim.failSnapshot = false;
        // The hook runs after cycle `cycle` and prepares the next one: with failSnapshotAt 3 the
        // flag goes up after cycle 2. With 0 the comparison is never true, as cycles count from 1.
        betweenCycles = [&](int cycle) { sim.failSnapshot = cycle + 1 == c.failSnapshotAt; };
        EXPECT_FALSE(RunCycles(5));
        // The hook refers to this case's `c`, so it is dropped before the loop moves on.
        betweenCycles = nullptr;
        // One status for each completed cycle and one for the end: 1 for the refused run, 3 for
        // the one that fails in its third cycle.
        ASSERT_EQ(seen.size(), c.cycles + 1);
        for (std::size_t i = 0; i + 1 < seen.size(); ++i)
            EXPECT_EQ(seen[i].runState, EngineRunState::Running);
        const EngineStatus& last = seen.back();
        EXPECT_EQ(last.runState, c.runState);
        EXPECT_EQ(last.reason, c.reason);
        EXPECT_EQ(last.cycles, c.cycles);
        // The failed run had pinned threads in its second cycle, but it releases them as it ends,
        // so the last status must not repeat them.
        EXPECT_TRUE(last.pinned.empty());
        EXPECT_EQ(last.pinnedTotal, 0u);
        // The cast limits the comparison to the EngineSettings part of the configuration, the type
        // that `stored` is compared as.
        EXPECT_EQ(last.stored, static_cast<const EngineSettings&>(config));
        EXPECT_EQ(last.settings.refreshRate, 500u) << "the settings in effect have the defaults";
        EXPECT_EQ(last.processors, 4u);
        EXPECT_EQ(last.activeMask, 0xFu);
    }
    sim.failSnapshot = false;
}

TEST_F(EngineOn1CpuStatusTest, ThreadCountThatStaysZeroIsRefusedInTheStatus)
{
    EngineConfig config;
    config.threadCount = 0;
    Make(config);
    Observe();
    EXPECT_FALSE(RunCycles(1));
    // A refused run completes no cycle, so the closing status is the only one told.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].runState, EngineRunState::Refused);
    EXPECT_EQ(seen[0].reason, L"Threads to manage is 0. Unable to begin.");
    EXPECT_EQ(seen[0].stored.threadCount, 0u);
}

// Settings that are accepted but make the run pin or change nothing are told
// once in the trace, when it begins and when it ends, and stay in the status
// while they hold.
TEST_F(EngineStatusTest, DoingNothingIsToldOnceInTheTraceAndHeldInTheStatus)
{
    struct Case {
        const char* name;
        std::uint32_t refreshRate;
        std::uint64_t affinity;
        std::wstring inclusions, exclusions;
        std::wstring told; // the line, once in three cycles
    };
    const Case cases[] = {
        {"a refresh rate of 1 ms", 1, 0x1, L"*", L"",
         L" ! WARNING: Refresh rate of 1 ms is shorter than the shortest of 100 ms; the default of 500 ms used"},
        {"a refresh rate of 99 ms", 99, 0x1, L"*", L"",
         L" ! WARNING: Refresh rate of 99 ms is shorter than the shortest of 100 ms; the default of 500 ms used"},
        {"a mask of every processor", 500, 0xF, L"*", L"",
         L" ! WARNING: Prioritized affinity 000000000000000F names every processor of this machine (active mask "
         L"000000000000000F): pinning changes no thread's processors. Name fewer processors."},
        {"an inclusion list of separators only", 500, 0x1, L";", L"",
         L" ! WARNING: No process is eligible: the inclusion list \";\" holds no pattern (an empty one becomes \"*\" "
         L"only when the exclusion list \"\" is empty too)"},
        {"no inclusions beside exclusions", 500, 0x1, L"", L"svchost.exe",
         L" ! WARNING: No process is eligible: the inclusion list \"\" holds no pattern (an empty one becomes \"*\" "
         L"only when the exclusion list \"svchost.exe\" is empty too)"},
        {"an inclusion list that matches no name (as one cut at a NUL)", 500, 0x1, L"gam", L"",
         L" ! WARNING: No process is eligible: none of the 2 processes matches the inclusion list \"gam\" without "
         L"matching the exclusion list \"\""},
        {"everything excluded", 500, 0x1, L"*", L"\x07;*",
         L" ! WARNING: No process is eligible: none of the 2 processes matches the inclusion list \"*\" without "
         L"matching the exclusion list \"\\u0007;*\""},
    };
    AddProcess(0x10, L"game.exe", {9000});
    AddProcess(0x20, L"tool.exe", {8000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineConfig config;
        config.refreshRate = c.refreshRate;
        config.prioritizedAffinity = c.affinity;
        config.inclusions = c.inclusions;
        config.exclusions = c.exclusions;
        Make(config);
        Observe();
        seen.clear();
        ASSERT_TRUE(RunCycles(3));
        EXPECT_EQ(Count(c.told), 1u);
        ASSERT_EQ(seen.size(), 3u);
        // A notice is the trace line without its " ! WARNING: " prefix. The trace has the line
        // once, but each of the three statuses has to carry it.
        for (const EngineStatus& s : seen)
            EXPECT_EQ(s.notices, std::vector<std::wstring>{c.told.substr(std::wstring(L" ! WARNING: ").size())});
        // The specified lines are all still there, in their order.
        EXPECT_EQ(Count(L" Refresh rate is 500 ms"), 1u);
        // Each cycle writes one such line. It says 2 when the patterns leave no process eligible
        // and 0 in the other cases, so the two counts together make 3.
        EXPECT_EQ(Count(L" 2 processes are excluded") + Count(L" 0 processes are excluded"), 3u);
    }
}

TEST_F(EngineStatusTest, NoEligibleProcessIsToldWhenItBeginsAndWhenItEnds)
{
    AddProcess(0x10, L"tool.exe", {8000});
    EngineConfig config;
    config.inclusions = L"game.exe";
    Make(config);
    Observe();
    // Cycles 1 and 2 see only tool.exe, cycles 3 and 4 also see game.exe, and cycle 5 is back to
    // the start. The warning is therefore due twice, in cycles 1 and 5, and the all-clear once, in
    // cycle 3.
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            AddProcess(0x20, L"game.exe", {9000});
        if (cycle == 4)
            sim.EndProcess(0x20);
    };
    ASSERT_TRUE(RunCycles(5));
    const std::wstring none = L"No process is eligible: none of the 1 processes matches the inclusion list "
                              L"\"game.exe\" without matching the exclusion list \"\"";
    EXPECT_EQ(Matching(L" ! WARNING: No process"), (Lines{L" ! WARNING: " + none, L" ! WARNING: " + none}));
    EXPECT_EQ(Matching(L" Processes are eligible"), Lines{L" Processes are eligible again: 1 of 2"});
    ASSERT_EQ(seen.size(), 5u);
    const std::vector<std::wstring> held[] = {{none}, {none}, {}, {}, {none}};
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].notices, held[i]) << "cycle " << i + 1;
}

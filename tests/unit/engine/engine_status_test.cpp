// What the engine tells its status observer after each cycle, and a dry run
// over the read-only machine, which ranks and "pins" without changing a mask.
#include "engine/read_only_engine_os.h"
#include "tests/unit/engine/engine_fixture.h"

namespace {

class EngineStatusTest : public EngineTest {
protected:
    // Records a copy of every status the engine tells.
    void Observe()
    {
        engine->SetStatusObserver([this](const EngineStatus& s) { seen.push_back(s); });
    }
    std::vector<EngineStatus> seen;
};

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
    config.threadCount = 2;
    config.prioritizedAffinity = 0; // the default: the lower half
    config.refreshRate = 50;
    Make(config);
    Observe();
    std::vector<std::set<std::uint32_t>> managed;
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
    EXPECT_EQ(seen[1].pinned, (std::vector<PinnedThreadStatus>{{0x10, 0x12, 9000, L"game.exe"},
                                                                {0x20, 0x21, 5000, L"render.exe"}}));
    EXPECT_EQ(seen[1].pinnedTotal, 2u);
    EXPECT_GT(seen[1].lastCycleTime, seen[0].lastCycleTime);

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
    sim.SetThreadMask(0x12, 0x5);
    EngineConfig config;
    config.applyNumaFix = true;
    config.threadCount = 2;
    config.prioritizedAffinity = 0x2;
    betweenCycles = [this](int cycle) {
        if (cycle == 2)
            sim.SetLoad(0x13, 9500);
    };

    CReadOnlyEngineOs readOnly(sim);
    std::vector<EngineStatus> dry;
    {
        CThreadPrioritizer engineOnPaper(readOnly, config);
        engineOnPaper.SetStatusObserver([&](const EngineStatus& s) { dry.push_back(s); });
        sim.recordThreadSets = true;
        cycles = 0;
        stopAfter = 3;
        ASSERT_TRUE(engineOnPaper.Run(stop));
    }
    EXPECT_TRUE(sim.threadSets.empty()) << "a thread's mask was set";
    EXPECT_TRUE(sim.ProcessSets().empty()) << "a process's mask was set";
    EXPECT_FALSE(sim.PriorityRaised());
    for (const auto& open : sim.ProcessOpens())
        EXPECT_EQ(open.access & kProcessSetInformation, 0u) << "opened to change process " << open.processId;
    EXPECT_EQ(sim.ThreadMask(0x12), 0x5u);
    EXPECT_EQ(sim.ThreadMask(0x11), 0xFu);

    // The same machine, the same settings, for real.
    sim.recordThreadSets = false;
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
    EXPECT_EQ(PinnedIds(dry[1]), (std::vector<std::uint32_t>{0x11, 0x21}));
    EXPECT_EQ(PinnedIds(dry[2]), (std::vector<std::uint32_t>{0x13, 0x11}));
    EXPECT_EQ(dry[2].released, std::vector<std::uint32_t>{0x21});
}

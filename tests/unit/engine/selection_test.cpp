// Ranking, selection, releasing and pinning, and UnmanageAllThreads.
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;
using Ids = std::set<std::uint32_t>;

class SelectionTest : public EngineTest {
protected:
    // Threads with exact usages: each gets the processor time that gives its
    // usage over one 500 ms wait.
    void AddThreads(std::uint32_t pid, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& usages)
    {
        sim.AddProcess(pid, L"game.exe");
        for (auto [tid, usage] : usages)
            sim.AddThread(pid, tid, usage);
    }
    EngineConfig config;
};

} // namespace

TEST_F(SelectionTest, TopThreadsByUsageWithTheHigherIdFirstAmongEquals)
{
    struct Case {
        std::uint32_t threadCount;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> usages;
        Ids selected;
    };
    const Case cases[] = {
        {2, {{0x100, 5000}, {0x200, 5000}, {0x300, 7000}}, {0x200, 0x300}},
        {8, {{0x100, 5000}, {0x200, 0}, {0x300, 7000}, {0x400, 1}, {0x500, 0}}, {0x100, 0x300, 0x400}},
        {1, {{0x100, 5000}, {0x200, 5000}, {0x300, 5000}}, {0x300}},
        {3, {{0x100, 0}, {0x200, 0}}, {}},
        {0xFFFFFFFF, {{0x100, 1}, {0x200, 2}, {0x300, 0}}, {0x100, 0x200}},
    };
    for (const Case& c : cases) {
        sim.EndProcess(0x10);
        AddThreads(0x10, c.usages);
        config.threadCount = c.threadCount;
        Make(config);
        const auto managed = ManagedPerCycle(2);
        EXPECT_EQ(managed, (std::vector<Ids>{{}, c.selected})) << "thread count " << c.threadCount;
        for (std::uint32_t tid : c.selected)
            EXPECT_EQ(sim.ThreadMask(tid), 0xFu) << "restored at the stop";
    }
}

TEST_F(SelectionTest, ReleaseBeforePinningBothInAscendingOrder)
{
    AddThreads(0x10, {{0x500, 9000}, {0x300, 8000}, {0x400, 1000}, {0x200, 2000}});
    config.threadCount = 2;
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 2) {
            sim.SetLoad(0x500, 100);
            sim.SetLoad(0x300, 100);
            sim.SetLoad(0x400, 7000);
            sim.SetLoad(0x200, 6000);
            sim.recordThreadSets = true;
        }
    };
    ASSERT_TRUE(RunCycles(3));
    // Cycle 3 (sampling reads masks and writes none): release 0x300 and
    // 0x500, pin 0x200 and 0x400; then the stop restores 0x200 and 0x400.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> assignment;
    for (std::size_t i = 0; i < sim.threadSets.size(); ++i)
        assignment.emplace_back(sim.threadSets[i].threadId, sim.threadSets[i].mask);
    EXPECT_EQ(assignment, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                              {0x300, 0xF}, {0x500, 0xF}, {0x200, 0x1}, {0x400, 0x1}, {0x200, 0xF}, {0x400, 0xF}}));
}

TEST_F(SelectionTest, FailedRestoreWarnsAndReleasesAnyway)
{
    AddThreads(0x10, {{0x1a4, 9000}, {0x1b0, 1000}});
    config.threadCount = 1;
    config.prioritizedAffinity = 0x2;
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 2) {
            sim.SetProcessMask(0x10, 0x2); // the full mask is no longer allowed
            sim.SetLoad(0x1a4, 0);
        }
        // Pinned without a write (it carries the process's mask 0x2 now),
        // and then no write is allowed.
        if (cycle == 3)
            sim.SetThreadFaults(0x1b0, {.setAffinity = true});
    };
    const auto managed = ManagedPerCycle(3);
    EXPECT_EQ(managed, (std::vector<Ids>{{}, {0x1a4}, {0x1b0}}));
    EXPECT_EQ(Matching(L" !"), (Lines{L" ! WARNING: Could not restore affinity for TID 01a4",
                                      L" ! ERROR: Could not restore affinity for TID 01b0"}));
}

TEST_F(SelectionTest, FailedPinIsSilentAndLeavesTheThreadUnmanaged)
{
    AddThreads(0x10, {{0x100, 9000}});
    sim.SetProcessMask(0x10, 0x6); // the prioritized mask 0x1 is outside it
    Make(config);
    EXPECT_EQ(ManagedPerCycle(3), (std::vector<Ids>{{}, {}, {}}));
    EXPECT_TRUE(Matching(L" !").empty());
    EXPECT_EQ(Count(L" Managing 0 threads (of 1 in 1 processes) ..."), 3u);
}

TEST_F(SelectionTest, FailedPinKeepsAManagedThreadManaged)
{
    AddThreads(0x10, {{0x100, 9000}});
    config.threadCount = 1;
    Make(config);
    betweenCycles = [this](int cycle) { sim.SetThreadFaults(0x100, {.setAffinity = cycle >= 2}); };
    EXPECT_EQ(ManagedPerCycle(3), (std::vector<Ids>{{}, {0x100}, {0x100}}));
    // The stop's restore fails as well.
    EXPECT_EQ(lines.back(), L" ! ERROR: Could not restore affinity for TID 0100");
}

TEST_F(SelectionTest, ManagedThreadThatEndedLeavesSilently)
{
    AddThreads(0x10, {{0x100, 9000}, {0x200, 100}});
    config.threadCount = 1;
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 2)
            sim.EndThread(0x100);
    };
    EXPECT_EQ(ManagedPerCycle(3), (std::vector<Ids>{{}, {0x100}, {0x200}}));
    EXPECT_TRUE(Matching(L" !").empty());
}

TEST_F(SelectionTest, UnmanageAllThreadsOnAnEmptySet)
{
    Make(config);
    engine->UnmanageAllThreads();
    EXPECT_EQ(lines, Lines{L" Unmanaging all threads"});
}

TEST_F(SelectionTest, UnmanageSkipsThreadsThatCannotBeOpened)
{
    AddThreads(0x10, {{0x100, 9000}, {0x200, 8000}});
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 2)
            sim.SetThreadFaults(0x100, {.open = true});
    };
    // The stop comes at the wait after cycle 2, with 0x100 unreachable.
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(lines.back(), L" Unmanaging all threads");
    EXPECT_TRUE(engine->GetManagedThreads().empty());
    EXPECT_EQ(sim.ThreadMask(0x100), 0x1u); // kept what it had
    EXPECT_EQ(sim.ThreadMask(0x200), 0xFu);
}

// Whatever the configuration, the engine runs or refuses, and after the stop
// no thread keeps the prioritized mask.
TEST_F(SelectionTest, BadConfigurationsRunAndLeaveNothingPinned)
{
    const std::wstring longPattern = std::wstring(5000, L'*') + std::wstring(5000, L'a');
    struct Case {
        EngineSettings config;
        bool runs; // a mask with no processor of the machine does not begin
    };
    const Case cases[] = {
        {{false, true, 0, 0xFFFFFFFF, 0x1, L"*", L""}, true},
        {{true, true, 0xFFFFFFFE, 3, 0xFFFFFFFFFFFFFFFFull, L"*", L""}, true}, // processors that do not exist
        {{true, true, 100, 3, 0xF0, L"*", L""}, false},
        {{false, true, 100, 3, 0x1, L";;;", L";"}, true},
        {{false, true, 100, 3, 0x1, longPattern, longPattern}, true},
        {{false, true, 100, 3, 0x1, L"*;" + longPattern, L"!" + longPattern}, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        sim.EndProcess(0x10);
        sim.EndProcess(0x20);
        AddThreads(0x10, {{0x100, 9000}, {0x200, 8000}, {0x300, 0}});
        sim.AddProcess(0x20, L"narrow.exe");
        sim.SetProcessMask(0x20, 0x1);
        sim.AddThread(0x20, 0x21, 9000);
        Make(c.config);
        ASSERT_EQ(RunCycles(3), c.runs) << index;
        for (std::uint32_t tid : {0x100u, 0x200u, 0x300u})
            EXPECT_EQ(sim.ThreadMask(tid), 0xFu) << index;
        EXPECT_EQ(sim.ThreadMask(0x21), 0x1u) << index;
        EXPECT_TRUE(engine->GetManagedThreads().empty()) << index;
        EXPECT_EQ(sim.OpenHandles(), 3) << index;
        ++index;
    }
}

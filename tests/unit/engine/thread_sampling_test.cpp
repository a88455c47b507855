// The thread pass: usage figures, history and the readings that must not be
// compared.
#include "tests/unit/engine/engine_fixture.h"
#include "engine/thread_usage.h"

namespace {

using Lines = std::vector<std::wstring>;

class ThreadSamplingTest : public EngineTest {
protected:
    ThreadSamplingTest() { config.threadCount = 8; }
    EngineConfig config;
};

} // namespace

TEST(ComputeUsage, Formula)
{
    struct Case {
        std::uint64_t kernel, user, now, lastCycleEnd;
        std::uint32_t usage;
    };
    const std::uint64_t t = 132'000'000'000'000'000ull;
    const Case cases[] = {
        {1'000'000, 1'500'000, t + 5'000'000, t, 5000},  // 250 ms over 500 ms
        {0, 0, t + 5'000'000, t, 0},                     // idle
        {5'000'000, 5'000'000, t + 5'000'000, t, 20000}, // two processors' worth
        {1'000'000, 0, t, t, 0},                         // no elapsed time
        {1'000'000, 0, t - 1, t, 0},                     // clock set back: huge divisor
    };
    for (const Case& c : cases) {
        ThreadTimes before{1, 0, 10, 20};
        ThreadTimes after{1, 0, 10 + c.kernel, 20 + c.user};
        EXPECT_EQ(ComputeUsage(before, after, c.now, c.lastCycleEnd), c.usage);
    }
    // The arithmetic wraps: the quotient keeps its low 32 bits.
    ThreadTimes before{1, 0, 0, 0}, after{1, 0, 0, 1ull << 40};
    EXPECT_EQ(ComputeUsage(before, after, 1, 0), static_cast<std::uint32_t>((1ull << 40) * 10000));
}

TEST_F(ThreadSamplingTest, UsageFromTheSecondSamplingOn)
{
    AddProcess(0x10, L"game.exe", {5000, 0});
    AddProcess(0x20, L"other.exe", {9000});
    config.inclusions = L"game.exe";
    config.threadCount = 1;
    Make(config);
    sim.recordThreadSets = true;
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Summaries(), (Lines{L" Managing 0 threads (of 2 in 2 processes) ...",
                                  L" Managing 1 threads (of 2 in 2 processes) ..."}));
    // The thread of the ineligible process is never touched.
    for (const auto& set : sim.threadSets)
        EXPECT_NE(set.threadId, 0x21u);
    // Sampling reads masks and writes none: the only writes are the pin and
    // the restore at the stop.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> writes;
    for (const auto& set : sim.threadSets)
        writes.emplace_back(set.threadId, set.mask);
    EXPECT_EQ(writes, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x11, 0x1}, {0x11, 0xF}}));
    EXPECT_EQ(sim.ThreadMask(0x11), 0xFu);
}

TEST_F(ThreadSamplingTest, ThreadThatCarriesThePrioritizedMaskIsNotSetAgain)
{
    AddProcess(0x10, L"game.exe", {5000});
    config.threadCount = 1;
    Make(config);
    sim.recordThreadSets = true;
    std::size_t writesBeforeTheStop = 99;
    betweenCycles = [this, &writesBeforeTheStop](int cycle) {
        if (cycle == 2)
            sim.threadSets.clear();
        if (cycle == 4)
            writesBeforeTheStop = sim.threadSets.size();
    };
    ASSERT_TRUE(RunCycles(4));
    // Cycles 3 and 4 select it again and find it pinned: nothing written.
    EXPECT_EQ(writesBeforeTheStop, 0u);
    ASSERT_EQ(sim.threadSets.size(), 1u);
    EXPECT_EQ(sim.threadSets[0].mask, 0xFu); // the stop's restore
    EXPECT_EQ(Count(L" Managing 1 threads (of 1 in 1 processes) ..."), 3u);
}

// A new thread that takes a sampled thread's id has other times: comparing
// them would give a wrapped difference and could pin the new thread at once.
TEST_F(ThreadSamplingTest, ReusedThreadIdIsAFirstSampling)
{
    const std::uint32_t newLoads[] = {0, 5000, 10000};
    for (std::uint32_t newLoad : newLoads) {
        sim.EndProcess(0x10);
        AddProcess(0x10, L"game.exe", {10000, 100});
        config.threadCount = 1;
        Make(config);
        betweenCycles = [&](int cycle) {
            if (cycle == 2) {
                sim.EndThread(0x11);
                sim.AddThread(0x10, 0x11, newLoad);
            }
        };
        const std::set<std::uint32_t> fourth = newLoad > 100 ? std::set<std::uint32_t>{0x11} : std::set<std::uint32_t>{0x12};
        EXPECT_EQ(ManagedPerCycle(4), (std::vector<std::set<std::uint32_t>>{{}, {0x11}, {0x12}, fourth})) << newLoad;
    }
}

TEST_F(ThreadSamplingTest, NoElapsedTimeGivesNoUsage)
{
    AddProcess(0x10, L"game.exe", {10000});
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 1) // the wait's time is taken back: now equals the last cycle's end
            sim.SetClock(sim.Now() - 500 * 10000);
    };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Summaries(), (Lines{L" Managing 0 threads (of 1 in 1 processes) ...",
                                  L" Managing 0 threads (of 1 in 1 processes) ...",
                                  L" Managing 1 threads (of 1 in 1 processes) ..."}));
}

// A thread whose times cannot be read, or which cannot be opened, in one
// cycle is not sampled then: not counted, and its reading is dropped, so the
// next sampling is a first one again.
TEST_F(ThreadSamplingTest, ThreadMissedForOneCycleStartsAgain)
{
    const CSimulatedMachine::ThreadFaults faults[] = {{.times = true}, {.open = true}};
    for (const auto& fault : faults) {
        sim.EndProcess(0x10);
        AddProcess(0x10, L"game.exe", {10000, 2000});
        config.threadCount = 1;
        Make(WalkEveryThread(config));
        betweenCycles = [&](int cycle) { sim.SetThreadFaults(0x11, cycle == 1 ? fault : CSimulatedMachine::ThreadFaults{}); };
        // Cycle 2 misses 0x11 and 0x12 wins; cycle 3 samples 0x11 for the
        // first time again; cycle 4 compares.
        EXPECT_EQ(ManagedPerCycle(4), (std::vector<std::set<std::uint32_t>>{{}, {0x12}, {0x12}, {0x11}}));
        EXPECT_EQ(Summaries()[1], L" Managing 1 threads (of 1 in 1 processes) ...");
        EXPECT_EQ(sim.OpenHandles(), 3);
    }
}

TEST_F(ThreadSamplingTest, EndedThreadsLeaveTheCounts)
{
    AddProcess(0x10, L"game.exe", {10000, 5000, 0});
    Make(config);
    betweenCycles = [this](int cycle) {
        if (cycle == 2)
            sim.EndThread(0x11);
    };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Summaries(), (Lines{L" Managing 0 threads (of 3 in 1 processes) ...",
                                  L" Managing 2 threads (of 3 in 1 processes) ...",
                                  L" Managing 1 threads (of 2 in 1 processes) ..."}));
    EXPECT_EQ(engine->GetManagedThreads(), std::set<std::uint32_t>{});
    EXPECT_TRUE(Matching(L" !").empty()); // the ended thread left silently
}

// The next cycle's usage counts from the end of this cycle's pins, however
// long they took: a thread with just enough use stays chosen.
TEST_F(ThreadSamplingTest, UsageCountsFromTheEndOfTheLastCyclesPins)
{
    AddProcess(0x10, L"game.exe", {5000, 0});
    config.threadCount = 2;
    Make(config);
    // Each pin takes twice the refresh period of simulated time. A cycle's
    // first four sets are the two threads' affinity queries.
    int setsThisCycle = 0;
    sim.onSnapshot = [&] { setsThisCycle = 0; };
    sim.onThreadSet = [&](std::uint32_t, std::uint64_t mask) {
        if (++setsThisCycle > 4 && mask == 0x1)
            sim.SetClock(sim.Now() + 2 * 500 * 10000);
    };
    // 0x12 uses 50 us in every 500 ms period: a usage of exactly 1.
    betweenCycles = [this](int) { sim.AddCpuTime(0x12, 0, 500); };
    const std::set<std::uint32_t> both{0x11, 0x12};
    EXPECT_EQ(ManagedPerCycle(4), (std::vector<std::set<std::uint32_t>>{{}, both, both, both}));
}

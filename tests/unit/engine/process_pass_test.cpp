// Eligibility, the excluded count and the NUMA dissociater.
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;

// Each case runs a few cycles on the simulated system, then compares the process opens and mask
// sets it recorded with the trace lines. Handling a process once is the rule under test, so a
// second handling shows up as extra opens or another Applying line.
class ProcessPassTest : public EngineTest {
protected:
    ProcessPassTest()
    {
        config.applyNumaFix = true;
        config.enableDLM = false;
    }
    // Counts attempts, not successes: a process that gets the fix adds two, and one whose first
    // open fails still adds one.
    std::size_t OpensOf(std::uint32_t pid) const
    {
        return std::count_if(sim.ProcessOpens().begin(), sim.ProcessOpens().end(),
                             [&](const auto& open) { return open.processId == pid; });
    }
    EngineConfig config;
};

} // namespace

TEST_F(ProcessPassTest, FixAppliedOnceToAProcessWithTheSystemMask)
{
    AddProcess(0x10, L"game.exe", {});
    // The line is written before the mask is set: a failing set still shows
    // what was tried.
    std::vector<std::size_t> setsAtLine;
    SetTraceSinks(
        [&](std::wstring_view text) {
            if (text.starts_with(L" Applying"))
                setsAtLine.push_back(sim.ProcessSets().size());
            lines.emplace_back(text);
        },
        {});
    Make(config);
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Matching(L" Applying"), Lines{L" Applying NUMA fix for process [16] game.exe to 000000000000000F"});
    ASSERT_EQ(sim.ProcessOpens().size(), 2u);
    EXPECT_EQ(sim.ProcessOpens()[0].access, 0x0400u);
    // The second open asks for one access bit more, 0x0200. Three cycles still give only these two
    // opens, so a handled process is not even queried again.
    EXPECT_EQ(sim.ProcessOpens()[1].access, 0x0600u);
    ASSERT_EQ(sim.ProcessSets().size(), 1u);
    EXPECT_EQ(sim.ProcessSets()[0].mask, 0xFu);
    // The braces make a vector of one element with value 0: one Applying line, seen when no mask
    // had been set yet.
    EXPECT_EQ(setsAtLine, std::vector<std::size_t>{0});
    EXPECT_EQ(sim.OpenHandles(), 3);
}

TEST_F(ProcessPassTest, ProcessesThatAreLeftAloneAreStillMarkedHandled)
{
    AddProcess(0x10, L"narrow.exe", {});
    sim.SetProcessMask(0x10, 0x3);
    AddProcess(0x20, L"locked.exe", {});
    sim.SetProcessFaults(0x20, {.openForQuery = false, .openForSet = true});
    AddProcess(0x30, L"hidden.exe", {});
    sim.SetProcessFaults(0x30, {.openForQuery = true});
    AddProcess(0x40, L"blind.exe", {});
    sim.SetProcessFaults(0x40, {.readMasks = true});
    Make(config);
    ASSERT_TRUE(RunCycles(4));
    EXPECT_TRUE(Matching(L" Applying").empty());
    EXPECT_TRUE(sim.ProcessSets().empty());
    // The counts show how far each process got: narrow.exe is dropped once its mask 0x3 is seen to
    // differ from 0xF, and only locked.exe reaches the second open. Four cycles add nothing, so a
    // failure is not retried.
    EXPECT_EQ(OpensOf(0x10), 1u);
    EXPECT_EQ(OpensOf(0x20), 2u);
    EXPECT_EQ(OpensOf(0x30), 1u);
    EXPECT_EQ(OpensOf(0x40), 1u);
    EXPECT_EQ(sim.OpenHandles(), 3);
}

TEST_F(ProcessPassTest, AnIdThatLeavesTheSnapshotsIsHandledAgain)
{
    AddProcess(0x10, L"game.exe", {});
    AddProcess(0x20, L"tool.exe", {});
    Make(config);
    // The callback runs in the wait after the given cycle, so a change made at 1 is first seen by
    // the snapshot of cycle 2. Id 0x20 is present in every snapshot and stays handled; 0x10 is
    // missing from the second and counts as new in the third.
    betweenCycles = [this](int cycle) {
        if (cycle == 1) {
            sim.EndProcess(0x10); // gone for one snapshot
            sim.EndProcess(0x20); // replaced before the next snapshot
            AddProcess(0x20, L"tool.exe", {});
        }
        if (cycle == 2)
            AddProcess(0x10, L"game.exe", {});
    };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Matching(L" Applying"), (Lines{L" Applying NUMA fix for process [16] game.exe to 000000000000000F",
                                            L" Applying NUMA fix for process [32] tool.exe to 000000000000000F",
                                            L" Applying NUMA fix for process [16] game.exe to 000000000000000F"}));
}

TEST_F(ProcessPassTest, EveryEntryIsTestedAgainstThePatterns)
{
    AddProcess(0, L"[System Process]", {});
    AddProcess(4, L"System", {});
    AddProcess(0x10, L"svchost.exe", {});
    AddProcess(0x20, L"game.exe", {});
    // The match ignores case and takes the whole name: "system" excludes System but not [System
    // Process].
    config.exclusions = L"svchost.exe;system";
    Make(config);
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Count(L" 2 processes are excluded"), 2u);
    EXPECT_EQ(OpensOf(0), 2u); // id 0 is not passed over
    EXPECT_EQ(OpensOf(4), 0u);
    EXPECT_EQ(OpensOf(0x10), 0u);
    EXPECT_EQ(Matching(L" Applying").size(), 2u);
}

TEST_F(ProcessPassTest, NothingIsOpenedWithTheFixOff)
{
    AddProcess(0x10, L"game.exe", {});
    config.applyNumaFix = false;
    Make(config);
    ASSERT_TRUE(RunCycles(2));
    EXPECT_TRUE(sim.ProcessOpens().empty());
}

TEST_F(ProcessPassTest, FailedProcessWalkForgetsHandledProcesses)
{
    AddProcess(0x10, L"game.exe", {});
    Make(WalkEveryThread(config));
    // Assigned after every cycle, so the walk fails in cycle 2 only. The fix is applied in cycles
    // 1 and 3, while the excluded line is still written in all three.
    betweenCycles = [this](int cycle) { sim.failFirstProcess = cycle == 1; };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Matching(L" Applying").size(), 2u);
    EXPECT_EQ(Count(L" 0 processes are excluded"), 3u);
}

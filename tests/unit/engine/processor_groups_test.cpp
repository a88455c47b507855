// Machines of more than 64 logical processors: threads are read and pinned by
// group affinity, spread over a selection of several groups, and given back
// the group they were in.
#include "tests/unit/engine/engine_fixture.h"

#include <bit>

#include "engine/pin_journal.h"

namespace {

constexpr std::uint64_t k40 = 0xFFFFFFFFFFull;
constexpr std::uint64_t k64 = ~0ull;
struct Machine {
    const char* name;
    std::vector<std::uint64_t> groups;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Machine. Without it a failing case would print the raw bytes of the struct.
void PrintTo(const Machine& machine, std::ostream* out) { *out << machine.name; }
const Machine kMachines[] = {
    {"80 in two groups of 40", {k40, k40}},
    {"128 in two groups of 64", {k64, k64}},
    {"192 in three groups of 64", {k64, k64, k64}},
};

// Records what the engine journals.
class CGroupsJournal final : public IPinJournal {
public:
    bool Save(std::span<const PinnedThread> threads) override
    {
        // The span is only borrowed for the call, so the threads are copied. Each save replaces
        // the one before, which means a test that wants the pinned state must copy it before the
        // stop.
        last.assign(threads.begin(), threads.end());
        return true;
    }
    std::vector<PinnedThread> last;
};

class GroupsTest : public EngineTest {
protected:
    explicit GroupsTest(const std::vector<std::uint64_t>& groups = {k40, k40}) : EngineTest(groups) {}
    // A process of `group` with threads of these loads; ids follow the pid.
    void AddGroupProcess(std::uint32_t pid, const wchar_t* name, std::uint16_t group, std::vector<std::uint32_t> loads)
    {
        sim.AddProcess(pid, name, group);
        // Process 0x10 with three loads gets threads 0x11, 0x12 and 0x13. Process ids 0x10 apart
        // leave room for 15 threads each before ids would collide.
        std::uint32_t tid = pid + 1;
        for (std::uint32_t load : loads)
            sim.AddThread(pid, tid++, load);
    }
    GroupAffinity On(std::uint32_t tid) const { return sim.ThreadGroupAffinity(tid); }
};

// The same case on each machine.
class EveryMachineTest : public GroupsTest, public ::testing::WithParamInterface<Machine> {
protected:
    EveryMachineTest() : GroupsTest(GetParam().groups) {}
};
// Test names may hold only letters, digits and underscores and must differ, so they are built from
// the masks and not from Machine::name. The three become Groups2Of40, Groups2Of64 and Groups3Of64.
INSTANTIATE_TEST_SUITE_P(Machines, EveryMachineTest, ::testing::ValuesIn(kMachines),
                         [](const ::testing::TestParamInfo<Machine>& info) {
                             return "Groups" + std::to_string(info.param.groups.size()) + "Of" +
                                    std::to_string(std::popcount(info.param.groups[0]));
                         });

TEST_P(EveryMachineTest, BusiestThreadsOfEveryGroupArePinnedToATwoGroupSelectionAndGetTheirGroupsBack)
{
    const std::vector<std::uint64_t>& groups = GetParam().groups;
    // With two groups the idle process shares group 1 with render.exe; with three it sits in group
    // 2, which the selection does not name.
    const std::uint16_t last = static_cast<std::uint16_t>(groups.size() - 1);
    AddGroupProcess(0x10, L"game.exe", 0, {9000, 8000});
    AddGroupProcess(0x20, L"render.exe", 1, {7000, 6000});
    AddGroupProcess(0x30, L"idle.exe", last, {0, 0});
    EngineConfig config;
    config.threadCount = 4;
    // Four processors in each group, so the four places split evenly, two and two. The two busiest
    // threads of each program fill the places of their own group and none has to move.
    config.prioritizedGroups = {{0xF, 0}, {0xF0, 1}};
    Make(config);
    std::vector<GroupAffinity> pinned;
    // Read in the wait after cycle 2, because RunCycles ends with the stop, which has already
    // given the masks back when it returns. The first cycle pins nothing, as usage needs two
    // samples to compare.
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            for (std::uint32_t tid : {0x11u, 0x12u, 0x21u, 0x22u})
                pinned.push_back(On(tid));
    };
    ASSERT_TRUE(RunCycles(2));
    // Each stays in its own group, which has room for two.
    EXPECT_EQ(pinned, (std::vector<GroupAffinity>{{0xF, 0}, {0xF, 0}, {0xF0, 1}, {0xF0, 1}}));
    EXPECT_EQ(On(0x31), (GroupAffinity{groups[last], last})) << "an idle thread is not moved";
    // The stop gives each the whole of its group back.
    EXPECT_EQ(On(0x11), (GroupAffinity{groups[0], 0}));
    EXPECT_EQ(On(0x21), (GroupAffinity{groups[1], 1}));
}

TEST_F(GroupsTest, ThreadsOfOneGroupAreSpreadOverTheSelectionBusiestFirstAtHome)
{
    AddGroupProcess(0x10, L"game.exe", 0, {9000, 8000, 7000, 6000, 5000, 4000});
    EngineConfig config;
    config.threadCount = 6;
    // Group 1 has twice the processors of group 0: four of the six go there.
    config.prioritizedGroups = {{0x3, 0}, {0xF, 1}};
    Make(config);
    std::vector<GroupAffinity> pinned;
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            for (std::uint32_t tid = 0x11; tid <= 0x16; ++tid)
                pinned.push_back(On(tid));
    };
    ASSERT_TRUE(RunCycles(2));
    // The six places are shared by processor count, 2 to 4. The busiest two, 0x11 and 0x12, keep
    // the places in their home group 0, and the four behind them go to group 1.
    EXPECT_EQ(pinned, (std::vector<GroupAffinity>{{0x3, 0}, {0x3, 0}, {0xF, 1}, {0xF, 1}, {0xF, 1}, {0xF, 1}}));
    for (std::uint32_t tid = 0x11; tid <= 0x16; ++tid)
        EXPECT_EQ(On(tid), (GroupAffinity{k40, 0})) << tid;
}

TEST_F(GroupsTest, ThreadInAnotherGroupIsPinnedToGroupZeroAndGetsItsGroupBackAtRelease)
{
    AddGroupProcess(0x20, L"render.exe", 1, {9000, 0});
    // With no group pairs set, the plain mask applies to group 0, so a thread of group 1 has to
    // change groups to be pinned.
    EngineConfig config; // PriotizedAffinity 0x1: processor 0 of group 0
    config.threadCount = 1;
    Make(config);
    sim.recordThreadSets = true;
    GroupAffinity pinned;
    betweenCycles = [&](int cycle) {
        if (cycle == 2) {
            pinned = On(0x21);
            // The other thread becomes the busiest: 0x21 is released.
            sim.SetLoad(0x21, 0);
            sim.SetLoad(0x22, 9000);
        }
    };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(pinned, (GroupAffinity{0x1, 0}));
    // Entry 0 is the pin of 0x21 in cycle 2 and entry 1 its release in cycle 3, which comes before
    // the pin of 0x22. The size is asserted first because both are read by index.
    ASSERT_GE(sim.threadSets.size(), 2u);
    EXPECT_EQ(sim.threadSets[1].threadId, 0x21u);
    EXPECT_EQ(sim.threadSets[1].group, 1u) << "released to its own group before the stop";
    EXPECT_EQ(On(0x21), (GroupAffinity{k40, 1}));
    EXPECT_EQ(On(0x22), (GroupAffinity{k40, 1}));
}

TEST_F(GroupsTest, GroupAffinityItsProgramChoseIsLeftAloneOrRestoredAsItWas)
{
    struct Case {
        bool override;
        GroupAffinity whilePinned;
        const wchar_t* told;
    };
    // The thread starts on processor 0 of group 1, narrower than its whole group, which marks the
    // mask as its program's choice. Without the override it is left there and told about once;
    // with it the thread is pinned in group 0, and the stop must bring back 1:0x1, not all of
    // group 1.
    const Case cases[] = {
        {false, {0x1, 1}, L" TID 0021 of process 32 keeps the mask 1:0000000000000001 its program gave it; not pinned"},
        {true, {0x1, 0}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.override);
        AddGroupProcess(0x20, L"render.exe", 1, {9000});
        sim.PlaceThread(0x21, {0x1, 1});
        EngineConfig config;
        config.threadCount = 1;
        config.overrideThreadMasks = c.override;
        Make(config);
        GroupAffinity during;
        betweenCycles = [&](int cycle) {
            if (cycle == 2)
                during = On(0x21);
        };
        ASSERT_TRUE(RunCycles(2));
        EXPECT_EQ(during, c.whilePinned);
        EXPECT_EQ(On(0x21), (GroupAffinity{0x1, 1})) << "its own choice, after the stop";
        if (c.told) {
            EXPECT_EQ(Count(c.told), 1u);
        }
    }
}

TEST_F(GroupsTest, ProgramThatMovesAPinnedThreadToAnotherGroupKeepsIt)
{
    AddGroupProcess(0x10, L"game.exe", 0, {9000});
    EngineConfig config;
    config.threadCount = 1;
    Make(config);
    // The engine gave the thread 0x1 in group 0. Finding 0x3 in group 1 in cycle 3 tells it that
    // someone else has set the affinity since, so it lets go of the thread and the stop must not
    // write the earlier mask over it.
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            sim.PlaceThread(0x11, {0x3, 1});
    };
    ASSERT_TRUE(RunCycles(3));
    EXPECT_EQ(Count(L" TID 0011 of process 16 was given mask 1:0000000000000003 by its program; no longer managed, not "
                    L"changed"),
              1u);
    EXPECT_EQ(On(0x11), (GroupAffinity{0x3, 1}));
}

TEST_F(GroupsTest, JournalKeepsTheGroupsAndItsReplayGivesThemBack)
{
    AddGroupProcess(0x20, L"render.exe", 1, {9000});
    CGroupsJournal journal;
    EngineConfig config;
    config.threadCount = 1;
    Make(config);
    engine->SetPinJournal(&journal);
    std::vector<PinnedThread> recorded;
    // The entry is copied while the thread is still pinned, as later saves overwrite the journal's
    // only record. It must hold both ends of the move: all of group 1 before, processor 0 of group
    // 0 after.
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            recorded = journal.last;
    };
    ASSERT_TRUE(RunCycles(2));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].earlierGroup, 1u);
    EXPECT_EQ(recorded[0].earlierMask, k40);
    EXPECT_EQ(recorded[0].givenGroup, 0u);
    EXPECT_EQ(recorded[0].givenMask, 0x1u);

    // The stored form keeps the groups, and only when it must.
    ASSERT_EQ(FormFor(recorded), PinJournalForm::ThreadsMasksAndGroups);
    // Starts at 1 so that the 0 expected below can only come from the decoder writing it.
    std::size_t trailing = 1;
    const std::vector<std::uint8_t> bytes = EncodePinJournal(recorded, FormFor(recorded));
    EXPECT_EQ(bytes.size(), 36u);
    EXPECT_EQ(DecodePinJournal(bytes, PinJournalForm::ThreadsMasksAndGroups, trailing), recorded);
    EXPECT_EQ(trailing, 0u);
    // With the earlier group set to 0, both groups of the entry are 0 and the form without groups
    // loses nothing.
    std::vector<PinnedThread> groupZero = recorded;
    groupZero[0].earlierGroup = 0;
    EXPECT_EQ(FormFor(groupZero), PinJournalForm::ThreadsAndMasks);

    // A killed run left the thread pinned in group 0: the replay puts it back
    // in group 1.
    sim.PlaceThread(0x21, {0x1, 0});
    // The stop has already restored the thread, so it is first placed back on the pinned mask;
    // otherwise the replay would have nothing to undo. The result counts the one thread put back.
    EXPECT_EQ(RestorePinnedThreads(sim, recorded, 0), 1u);
    EXPECT_EQ(On(0x21), (GroupAffinity{k40, 1}));
}

TEST_F(GroupsTest, SelectionOfGroupsTheMachineLacksIsToldAndFittedOrRefused)
{
    AddGroupProcess(0x10, L"game.exe", 0, {9000});
    EngineConfig config;
    config.threadCount = 1;
    // Group 2 does not exist on this machine of two groups, so only the pair for group 0 is left
    // and the run goes ahead with 0:0x3.
    config.prioritizedGroups = {{0x3, 0}, {0xF, 2}};
    Make(config);
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Count(L" ! WARNING: Prioritized group affinity 0:0000000000000003;2:000000000000000f names processors or "
                    L"groups this machine does not have (0:000000ffffffffff;1:000000ffffffffff); "
                    L"0:0000000000000003 used"),
              1u);
    EXPECT_EQ(Count(L" Using prioritized group affinity of 0:0000000000000003"), 1u);

    // Now no pair survives the fitting. The run is refused instead of falling back to another
    // mask, and the thread keeps the whole of its group.
    config.prioritizedGroups = {{0xF, 2}};
    Make(config);
    EXPECT_FALSE(RunCycles(1));
    EXPECT_EQ(Count(L" ! ERROR: Prioritized group affinity 2:000000000000000f names no processor of this machine "
                    L"(0:000000ffffffffff;1:000000ffffffffff). Unable to begin."),
              1u);
    EXPECT_EQ(On(0x11), (GroupAffinity{k40, 0}));
}

TEST_F(GroupsTest, BannerNamesTheGroupsAndNumaFixLeavesProcessesAlone)
{
    AddGroupProcess(0x10, L"game.exe", 1, {9000});
    EngineConfig config;
    config.applyNumaFix = true;
    // The only pair is in group 1, so the line that prints a plain mask, which can speak for group
    // 0 alone, shows zero.
    config.prioritizedGroups = {{0x1, 1}};
    Make(config);
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Count(L" System has 2 processor groups: 0:000000ffffffffff;1:000000ffffffffff"), 1u);
    EXPECT_EQ(Count(L" Using prioritized group affinity of 1:0000000000000001"), 1u);
    // Told once although two cycles run, and no process mask is set in either.
    EXPECT_EQ(Count(L" NUMA Fix leaves processes as they are on a machine of several processor groups: a process "
                    L"mask names one group, and setting it would keep the process in that group"),
              1u);
    EXPECT_TRUE(sim.ProcessSets().empty());
    // The specified line still names group 0's part: none here.
    EXPECT_EQ(Count(L" Using prioritized affinity of 0000000000000000"), 1u);
}

} // namespace

namespace {

// On a machine of one group the pairs stand in for the mask, and nothing
// else changes: the mask calls, the specified lines.
TEST_F(EngineTest, GroupPairsOnAMachineOfOneGroupStandInForTheMask)
{
    AddProcess(0x10, L"game.exe", {9000});
    EngineConfig config;
    config.threadCount = 1;
    // The default machine has one group with mask 0xF. The pair for group 1 is dropped with a
    // warning, and what is left, 0x2, is used as if it had been given as the plain mask, so no
    // group affinity line appears.
    config.prioritizedGroups = {{0x2, 0}, {0x1, 1}};
    Make(config);
    sim.recordThreadSets = true;
    ASSERT_TRUE(RunCycles(2));
    EXPECT_EQ(Count(L" ! WARNING: Prioritized group affinity 0:0000000000000002;1:0000000000000001 names processors "
                    L"or groups this machine does not have (0:000000000000000f); 0:0000000000000002 used"),
              1u);
    EXPECT_EQ(Count(L" Using prioritized affinity of 0000000000000002"), 1u);
    EXPECT_TRUE(Matching(L" Using prioritized group affinity").empty());
    ASSERT_FALSE(sim.threadSets.empty());
    EXPECT_EQ(sim.threadSets[0].mask, 0x2u);
}

} // namespace

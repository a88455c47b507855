// Programs' own choices of processors: a thread its program placed is left
// as it is, a release gives back what was there and never overwrites a mask
// the program set since, and a mask that cannot be read changes nothing of
// the usual pinning.
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Ids = std::set<std::uint32_t>;
using Lines = std::vector<std::wstring>;

class OwnMaskTest : public EngineTest {
protected:
    OwnMaskTest()
    {
        // 0x11 is the busiest, 0x12 next, 0x13 a little busy.
        AddProcess(0x10, L"game.exe", {9000, 5000, 1000});
        config.threadCount = 1;
    }
    EngineConfig config;
};

} // namespace

TEST_F(OwnMaskTest, ThreadPlacedByItsProgramIsLeftAloneAndTheNextTakesItsPlace)
{
    struct Case {
        const char* name;
        bool overrideMasks;
        std::vector<Ids> managed;
        std::uint64_t maskOf11AtTheEnd; // after the stop
        std::uint32_t leftAlone;        // as the status counts them
    };
    const Case cases[] = {
        {"left alone", false, {{}, {0x12}, {0x12}}, 0x6, 1},
        // Pinned like any other, and its own mask given back at the stop.
        {"overridden", true, {{}, {0x11}, {0x11}}, 0x6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetThreadMask(0x11, 0x6);
        sim.SetThreadMask(0x12, 0xF);
        config.overrideThreadMasks = c.overrideMasks;
        Make(config);
        std::vector<EngineStatus> seen;
        engine->SetStatusObserver([&](const EngineStatus& s) { seen.push_back(s); });
        std::uint64_t maskOf11WhilePinning = 0;
        betweenCycles = [&](int cycle) {
            if (cycle == 3)
                maskOf11WhilePinning = sim.ThreadMask(0x11);
        };
        EXPECT_EQ(ManagedPerCycle(3), c.managed);
        EXPECT_EQ(maskOf11WhilePinning, c.overrideMasks ? 0x1u : 0x6u);
        EXPECT_EQ(sim.ThreadMask(0x11), c.maskOf11AtTheEnd);
        EXPECT_EQ(sim.ThreadMask(0x12), 0xFu);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen.back().leftAloneOwnMask, c.leftAlone);
        // Sampled and counted either way; told once, not every cycle.
        EXPECT_EQ(Count(L" Managing 1 threads (of 3 in 1 processes) ..."), 2u);
        EXPECT_EQ(Count(L" TID 0011 of process 16 keeps the mask 0000000000000006 its program gave it; not pinned"),
                  c.overrideMasks ? 0u : 1u);
    }
}

TEST_F(OwnMaskTest, ThreadOnItsProcesssOwnNarrowerMaskIsNotPlacedByItsProgram)
{
    // The process runs on processors 1 to 3, and so do its threads: nothing
    // of theirs is their own choice.
    sim.SetProcessMask(0x10, 0xE);
    config.prioritizedAffinity = 0x2;
    Make(config);
    EXPECT_EQ(ManagedPerCycle(2), (std::vector<Ids>{{}, {0x11}}));
    EXPECT_EQ(sim.ThreadMask(0x11), 0xEu);
}

TEST_F(OwnMaskTest, ReleaseGivesBackWhatWasThereUnlessTheProgramChangedIt)
{
    struct Case {
        const char* name;
        std::uint64_t before;         // 0x11's mask before the pin
        std::uint64_t setWhilePinned; // by its program after the pin; 0: none
        bool releasedInACycle;        // a cycle drops it, or the stop
        std::uint64_t after;
        std::vector<Ids> managed;
        Lines lines;
    };
    const Lines changed{
        L" TID 0011 of process 16 was given mask 0000000000000008 by its program; no longer managed, not changed",
        L" TID 0011 of process 16 keeps the mask 0000000000000008 its program gave it; not pinned"};
    const Case cases[] = {
        // A narrower mask before the pin: pinned only because it is
        // overridden, and given back.
        {"ours, dropped by a cycle", 0x6, 0, true, 0x6, {{}, {0x11}, {0x12}}, {}},
        {"ours, at the stop", 0x6, 0, false, 0x6, {{}, {0x11}, {0x11}}, {}},
        {"ours, the full mask before", 0xF, 0, true, 0xF, {{}, {0x11}, {0x12}}, {}},
        // Seen by the next cycle's sampling: dropped without a write, and
        // the next busiest takes its place.
        {"changed by its program", 0xF, 0x8, false, 0x8, {{}, {0x11}, {0x12}}, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetThreadMask(0x11, c.before);
        sim.SetLoad(0x11, 9000);
        config.overrideThreadMasks = c.before != 0xF;
        Make(config);
        sim.recordThreadSets = false;
        betweenCycles = [&](int cycle) {
            if (cycle != 2)
                return;
            if (c.setWhilePinned)
                sim.SetThreadMask(0x11, c.setWhilePinned);
            if (c.releasedInACycle)
                sim.SetLoad(0x11, 0);
            sim.threadSets.clear();
            sim.recordThreadSets = true;
        };
        EXPECT_EQ(ManagedPerCycle(3), c.managed);
        EXPECT_EQ(sim.ThreadMask(0x11), c.after);
        EXPECT_EQ(Matching(L" TID 0011"), c.lines);
        EXPECT_EQ(Matching(L" !"), Lines{});
        // The program's mask is never written over.
        if (c.setWhilePinned) {
            for (const auto& set : sim.threadSets)
                EXPECT_NE(set.threadId, 0x11u);
        }
    }
}

TEST_F(OwnMaskTest, ThreadItsProgramGivesTheFullMaskAgainIsPinnedAgain)
{
    sim.SetThreadMask(0x11, 0x6);
    Make(config);
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            sim.SetThreadMask(0x11, 0xF);
    };
    EXPECT_EQ(ManagedPerCycle(3), (std::vector<Ids>{{}, {0x12}, {0x11}}));
    EXPECT_EQ(sim.ThreadMask(0x12), 0xFu);
    EXPECT_EQ(sim.ThreadMask(0x11), 0xFu);
}

TEST_F(OwnMaskTest, MaskThatCannotBeReadIsPinnedAsAlwaysAndReleasedToTheFullMask)
{
    sim.SetThreadMask(0x11, 0x6);
    sim.SetThreadFaults(0x11, {.readAffinity = true});
    Make(config);
    std::uint64_t whilePinned = 0;
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            whilePinned = sim.ThreadMask(0x11);
    };
    EXPECT_EQ(ManagedPerCycle(2), (std::vector<Ids>{{}, {0x11}}));
    EXPECT_EQ(whilePinned, 0x1u);
    EXPECT_EQ(sim.ThreadMask(0x11), 0xFu);
}

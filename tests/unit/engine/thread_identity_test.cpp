// A managed thread id that comes to name another thread (the thread ended and
// the system gave its id to a new one) is never written to: not at its
// release, not at a pin, not when all threads are released.
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Ids = std::set<std::uint32_t>;

constexpr std::uint32_t kGame = 0x10;     // eligible
constexpr std::uint32_t kStranger = 0x20; // not eligible
constexpr std::uint64_t kOwnMask = 0x2;   // what the new thread chose for itself

class ThreadIdentityTest : public EngineTest {
protected:
    ThreadIdentityTest()
    {
        // 0x100 and 0x050 are pinned in cycle 2; 0x200 is next in line.
        sim.AddProcess(kGame, L"game.exe");
        sim.AddThread(kGame, 0x100, 9000);
        sim.AddThread(kGame, 0x050, 8000);
        sim.AddThread(kGame, 0x200, 100);
        sim.AddProcess(kStranger, L"other.exe");
        sim.AddThread(kStranger, 0x21, 0);
        config.inclusions = L"game.exe";
    }

    // Thread 0x100 ends, and a new thread of `processId` gets its id and
    // sets its own mask. Process 0 keeps the thread but makes its process
    // unreadable.
    void ReplaceThread(std::uint32_t processId)
    {
        if (processId == 0) {
            sim.SetThreadFaults(0x100, {.processId = true});
            return;
        }
        sim.AddThread(processId, 0x100, 0);
        sim.SetThreadMask(0x100, kOwnMask);
    }

    EngineConfig config;
};

} // namespace

TEST_F(ThreadIdentityTest, ReusedIdIsNeverWritten)
{
    enum class When { Release, Repin, UnmanageAll };
    struct Case {
        const char* name;
        When when;
        std::uint32_t newOwner; // 0: the thread cannot be identified
        std::vector<Ids> managed;
        std::wstring line;
    };
    const std::wstring otherProcess = L" TID 0100 of process 16 ended; the id now names a thread of process 32; not changed";
    const std::wstring sameProcess = L" TID 0100 of process 16 ended; the id now names a newer thread; not changed";
    const std::wstring unknown = L" TID 0100 of process 16 could not be checked to be the same thread; not changed";
    const Case cases[] = {
        {"release, other program", When::Release, kStranger, {{}, {0x050, 0x100}, {0x050, 0x200}}, otherProcess},
        {"release, same program", When::Release, kGame, {{}, {0x050, 0x100}, {0x050, 0x200}}, sameProcess},
        // Selected again while it carries the mask: nothing is written, so
        // the replacement is found at the stop's release that follows.
        {"re-pin, other program", When::Repin, kStranger, {{}, {0x050, 0x100}, {0x100, 0x200}}, otherProcess},
        {"re-pin, same program", When::Repin, kGame, {{}, {0x050, 0x100}, {0x100, 0x200}}, sameProcess},
        {"re-pin, unidentified", When::Repin, 0, {{}, {0x050, 0x100}, {0x100, 0x200}}, unknown},
        {"unmanage all, other program", When::UnmanageAll, kStranger, {{}, {0x050, 0x100}}, otherProcess},
        {"unmanage all, same program", When::UnmanageAll, kGame, {{}, {0x050, 0x100}}, sameProcess},
        {"unmanage all, unidentified", When::UnmanageAll, 0, {{}, {0x050, 0x100}}, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.AddThread(kGame, 0x100, 9000);
        sim.SetLoad(0x050, 8000);
        Make(config);
        sim.onThreadSet = nullptr;
        betweenCycles = [&](int cycle) {
            if (cycle != 2)
                return;
            if (c.when == When::Repin) {
                // Selected again, but replaced between its sampling and its
                // pin: at the release of 0x050, which comes first.
                sim.SetLoad(0x050, 0);
                sim.onThreadSet = [&](std::uint32_t threadId, std::uint64_t mask) {
                    if (threadId == 0x050 && mask == 0xF) {
                        sim.onThreadSet = nullptr;
                        ReplaceThread(c.newOwner);
                    }
                };
            } else {
                ReplaceThread(c.newOwner);
            }
        };
        const auto managed = ManagedPerCycle(c.when == When::UnmanageAll ? 2 : 3);
        EXPECT_EQ(managed, c.managed);
        EXPECT_TRUE(engine->GetManagedThreads().empty());
        EXPECT_EQ(Count(c.line), 1u);
        EXPECT_EQ(Matching(L" !"), std::vector<std::wstring>{});
        // Untouched: the new thread keeps its own mask, the unidentified one
        // the mask it was pinned to.
        EXPECT_EQ(sim.ThreadMask(0x100), c.newOwner ? kOwnMask : 0x1u);
        // The other threads were handled as always.
        EXPECT_EQ(sim.ThreadMask(0x050), 0xFu);
        EXPECT_EQ(sim.ThreadMask(0x200), 0xFu);
    }
}

TEST_F(ThreadIdentityTest, TheSameThreadIsStillPinnedAndReleased)
{
    Make(config);
    // Pinned again in cycle 3 and released at the stop.
    EXPECT_EQ(ManagedPerCycle(3), (std::vector<Ids>{{}, {0x050, 0x100}, {0x050, 0x100}}));
    EXPECT_EQ(sim.ThreadMask(0x100), 0xFu);
    EXPECT_EQ(sim.ThreadMask(0x050), 0xFu);
    EXPECT_TRUE(Matching(L" TID").empty());
}

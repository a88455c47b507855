// Settings handed to a running engine: taken at the next cycle with the
// start's defaults, fitting and checks; unusable ones leave those in force.
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Ids = std::set<std::uint32_t>;

class SettingsRequestTest : public EngineTest {
protected:
    SettingsRequestTest()
    {
        sim.AddProcess(0x10, L"game.exe");
        sim.AddThread(0x10, 0x100, 9000);
        sim.AddThread(0x10, 0x200, 8000);
        sim.AddProcess(0x20, L"other.exe");
        sim.AddThread(0x20, 0x300, 100);
    }

    // Runs `cycles` cycles; the request is made after cycle `at`.
    std::vector<Ids> RunWithRequest(const EngineSettings& request, int at, int cycles)
    {
        betweenCycles = [this, request, at](int cycle) {
            if (cycle == at)
                engine->RequestSettings(request);
            masks.push_back({sim.ThreadMask(0x100), sim.ThreadMask(0x200), sim.ThreadMask(0x300)});
        };
        return ManagedPerCycle(cycles);
    }

    std::vector<std::vector<std::uint64_t>> masks; // of 0x100, 0x200, 0x300 after each cycle
    EngineConfig config;
};

} // namespace

TEST_F(SettingsRequestTest, ChangesTakeEffectAtTheNextCycle)
{
    struct Case {
        const char* what;
        EngineSettings request;
        Ids managedAfter;          // after the cycle that took the request
        std::uint64_t pinnedMask;  // of what stays managed
        std::wstring changedLine;
    };
    EngineConfig moved;
    moved.prioritizedAffinity = 0x2;
    EngineConfig fewer;
    fewer.threadCount = 1;
    EngineConfig other;
    other.inclusions = L"other.exe";
    const Case cases[] = {
        {"a new mask moves the pinned threads", moved, {0x100, 0x200}, 0x2,
         L" Settings changed: PriotizedAffinity 0000000000000001 -> 0000000000000002"},
        {"a lower count releases the least busy", fewer, {0x100}, 0x1, L" Settings changed: ThreadCount 2 -> 1"},
        {"patterns that no longer match release their threads", other, {0x300}, 0x1,
         L" Settings changed: Inclusions \"*\" -> \"other.exe\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        masks.clear();
        Make(config);
        const auto managed = RunWithRequest(c.request, 2, 4);
        EXPECT_EQ(managed[1], (Ids{0x100, 0x200}));
        EXPECT_EQ(managed[2], c.managedAfter);
        for (std::uint32_t tid : c.managedAfter) {
            const std::size_t index = tid / 0x100 - 1;
            EXPECT_EQ(masks[2][index], c.pinnedMask) << tid;
        }
        for (std::uint32_t tid : {0x100u, 0x200u, 0x300u}) {
            if (!c.managedAfter.contains(tid)) {
                EXPECT_EQ(masks[2][tid / 0x100 - 1], 0xFu) << tid << " released";
            }
        }
        EXPECT_EQ(Count(c.changedLine), 1u);
        EXPECT_EQ(sim.ThreadMask(0x100), 0xFu) << "restored at the stop";
        EXPECT_EQ(sim.ThreadMask(0x300), 0xFu) << "restored at the stop";
    }
}

TEST_F(SettingsRequestTest, TurnedOffReleasesEverything)
{
    EngineConfig off;
    off.enableDLM = false;
    Make(config);
    const auto managed = RunWithRequest(off, 2, 4);
    EXPECT_EQ(managed[1], (Ids{0x100, 0x200}));
    EXPECT_EQ(managed[2], Ids{});
    EXPECT_EQ(masks[2], (std::vector<std::uint64_t>{0xF, 0xF, 0xF}));
    EXPECT_EQ(Count(L" Settings changed: EnableDLM on -> off"), 1u);
}

TEST_F(SettingsRequestTest, UnusableSettingsAreToldAndTheOnesInForceStay)
{
    EngineConfig missing;
    missing.prioritizedAffinity = 0xF0; // the machine has four processors
    Make(config);
    const auto managed = RunWithRequest(missing, 2, 4);
    EXPECT_EQ(managed[2], (Ids{0x100, 0x200}));
    EXPECT_EQ(masks[3][0], 0x1u) << "still on the mask in force";
    EXPECT_EQ(Count(L" ! ERROR: Prioritized affinity 00000000000000F0 names no processor of this machine (active "
                    L"mask 000000000000000F). Unable to begin."),
              1u);
    EXPECT_EQ(Count(L" ! WARNING: The changed settings cannot be used; the ones in force stay"), 1u);
    EXPECT_TRUE(Matching(L" Settings changed").empty());
}

TEST_F(SettingsRequestTest, TheSameSettingsAgainChangeNothing)
{
    Make(config);
    RunWithRequest(config, 1, 3);
    const std::vector<std::wstring> withRequest = lines;
    Make(config);
    betweenCycles = {};
    ManagedPerCycle(3);
    EXPECT_EQ(withRequest, lines);
}

TEST_F(SettingsRequestTest, StatusTellsWhenTheSettingsWereReadAndWhichChangeCouldNotBeUsed)
{
    EngineConfig missing;
    missing.prioritizedAffinity = 0xF0; // the machine has four processors
    EngineConfig moved;
    moved.prioritizedAffinity = 0x2;
    const std::wstring refusal = L"Prioritized affinity 00000000000000F0 names no processor of this machine (active "
                                 L"mask 000000000000000F). Unable to begin.";
    const std::wstring unusedNotice = L"The changed settings cannot be used; the ones in force stay";
    std::vector<EngineStatus> seen;
    Make(config);
    engine->SetStatusObserver([&](const EngineStatus& s) { seen.push_back(s); });
    // After cycle 1 an unusable change, after 2 the settings in effect stored
    // again, after 3 the unusable one again, after 4 a usable one.
    const EngineSettings requests[] = {missing, config, missing, moved};
    std::uint64_t movedAt = 0;
    betweenCycles = [&](int cycle) {
        if (cycle > 4)
            return;
        engine->RequestSettings(requests[cycle - 1]);
        movedAt = sim.Now();
    };
    const std::uint64_t start = sim.Now();
    ASSERT_TRUE(RunCycles(5));
    ASSERT_EQ(seen.size(), 5u);
    const auto noticesOfUnused = [&](const EngineStatus& s) { return std::ranges::count(s.notices, unusedNotice); };

    struct Expected {
        bool reloaded;
        const std::wstring* reason; // null: no change is left unused
        std::uint64_t mask;         // in effect
    };
    const Expected expected[] = {
        {false, nullptr, 0x1}, {false, &refusal, 0x1}, {false, nullptr, 0x1}, {false, &refusal, 0x1}, {true, nullptr, 0x2},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const EngineStatus& s = seen[i];
        EXPECT_EQ(s.settingsReloaded, expected[i].reloaded);
        EXPECT_EQ(s.settings.prioritizedAffinity, expected[i].mask);
        EXPECT_EQ(s.unusedReason, expected[i].reason ? *expected[i].reason : L"");
        EXPECT_EQ(s.unused, expected[i].reason ? EngineSettings(missing) : EngineSettings{});
        EXPECT_EQ(noticesOfUnused(s), expected[i].reason ? 1 : 0);
        if (expected[i].reloaded) {
            EXPECT_GT(s.settingsReadTime, movedAt);
            EXPECT_LE(s.settingsReadTime, s.lastCycleTime);
        } else {
            EXPECT_EQ(s.settingsReadTime, start);
        }
    }
}

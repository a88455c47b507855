// Per-program profiles: each profile's programs have their busiest threads
// ranked on their own and pinned to the profile's mask; the first profile
// that matches a process governs it; the rest is governed by the main
// settings as without profiles.
#include <map>

#include "tests/unit/engine/engine_fixture.h"

namespace {

using Masks = std::map<std::uint32_t, std::uint64_t>;
using Lines = std::vector<std::wstring>;

// One bit for each of the fixture's eight processors, which is what an unpinned thread carries.
constexpr std::uint64_t kAll = 0xFF;

// A mask or count of 0 makes the profile take that value from the main settings. The exclusion
// pattern is left empty.
ProfileSettings Profile(const wchar_t* name, const wchar_t* inclusions, std::uint64_t mask, std::uint32_t count,
                        bool keepOthersOff = false)
{
    return {name, inclusions, L"", mask, count, keepOthersOff};
}

// The loads are all different, so no ranking depends on how ties are broken. Unless a case says
// otherwise, the main settings have a single place, on processor 4, and the programs no profile
// matches compete for it.
class ProfileTest : public EngineTest {
protected:
    ProfileTest() : EngineTest(8)
    {
        AddProcess(0x10, L"game.exe", {9000, 8000, 1000});
        AddProcess(0x20, L"encoder.exe", {7000, 6000});
        AddProcess(0x30, L"other.exe", {5000, 4000});
        config.threadCount = 1;
        config.prioritizedAffinity = 0x10;
    }

    // Every thread's mask as the last cycle left it, before the stop.
    Masks MasksAfterCycles(int n)
    {
        Masks masks;
        betweenCycles = [&](int cycle) {
            if (cycle == n)
                for (std::uint32_t tid : {0x11u, 0x12u, 0x13u, 0x21u, 0x22u, 0x31u, 0x32u})
                    masks[tid] = sim.ThreadMask(tid);
        };
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(RunCycles(n));
        // The callback refers to n and masks, which end with this call, so it must not stay set
        // for a later run.
        betweenCycles = nullptr;
        return masks;
    }

    EngineConfig config;
};

} // namespace

TEST_F(ProfileTest, EachProfileRanksItsProgramsThreadsOnTheirOwn)
{
    struct Case {
        const char* name;
        std::uint64_t mainMask;
        std::vector<ProfileSettings> profiles;
        // May list only some threads; those left out are not checked.
        Masks masks;
        Lines lines; // among the trace lines, in this order
    };
    // Each ranking has its own places. In the third case Game takes over mask 0x10 and count 1,
    // yet 0x11 and 0x21 are both pinned there, one place from the profile and one from the main
    // settings. Keeping others off subtracts masks: 0xF without 0x3 leaves 0xC for 0x21, while 0x3
    // without 0x3 leaves nothing, so the main mask stays whole. Mask 0x300 lies outside the eight
    // processors, so game.exe falls to the main settings and 0x11 wins their one place.
    const Case cases[] = {
        {"two profiles and the main settings",
         0x10,
         {Profile(L"Encoder", L"encoder.exe", 0xC, 1), Profile(L"Game", L"game.exe", 0x3, 2)},
         {{0x11, 0x3}, {0x12, 0x3}, {0x13, kAll}, {0x21, 0xC}, {0x22, kAll}, {0x31, 0x10}, {0x32, kAll}},
         {L" Managing 4 threads (of 7 in 3 processes) ...",
          L" Profile Encoder: managing 1 threads (of 2 in 1 processes)",
          L" Profile Game: managing 2 threads (of 3 in 1 processes)"}},
        {"overlapping patterns: the first profile wins",
         0x10,
         {Profile(L"All", L"game.exe;encoder.exe", 0x3, 1), Profile(L"Game", L"game.exe", 0xC, 2)},
         {{0x11, 0x3}, {0x12, kAll}, {0x13, kAll}, {0x21, kAll}, {0x22, kAll}, {0x31, 0x10}, {0x32, kAll}},
         {L" Managing 2 threads (of 7 in 3 processes) ...", L" Profile All: managing 1 threads (of 5 in 2 processes)",
          L" Profile Game: managing 0 threads (of 0 in 0 processes)"}},
        {"a profile without a mask or count of its own: the main settings', ranked apart",
         0x10,
         {Profile(L"Game", L"game.exe", 0, 0)},
         {{0x11, 0x10}, {0x12, kAll}, {0x13, kAll}, {0x21, 0x10}, {0x22, kAll}, {0x31, kAll}, {0x32, kAll}},
         {L" Profile Game: up to 1 threads on 0000000000000010, inclusion pattern: game.exe, exclusion pattern: ",
          L" Managing 2 threads (of 7 in 3 processes) ...", L" Profile Game: managing 1 threads (of 3 in 1 processes)"}},
        {"keeping others off: the others' mask without the profile's processors",
         0xF,
         {Profile(L"Game", L"game.exe", 0x3, 1, true)},
         {{0x11, 0x3}, {0x12, kAll}, {0x21, 0xC}, {0x31, kAll}},
         {L" Profile Game: up to 1 threads on 0000000000000003, keeping others off them, inclusion pattern: game.exe, "
          L"exclusion pattern: ",
          L" Profile Game runs: threads pinned for others are kept off 0000000000000003"}},
        {"not keeping others off: they share the processors",
         0xF,
         {Profile(L"Game", L"game.exe", 0x3, 1)},
         {{0x11, 0x3}, {0x21, 0xF}},
         {}},
        {"keeping others off would leave the main settings no processor: told, not applied",
         0x3,
         {Profile(L"Game", L"game.exe", 0x3, 1, true)},
         {{0x11, 0x3}, {0x21, 0x3}},
         {L" ! WARNING: Keeping others off the processors of running profiles would leave the main settings no "
          L"processor; its mask 0000000000000003 is used as it is"}},
        {"a profile naming no processor of the machine: told, not applied, the others as they say",
         0x10,
         {Profile(L"Encoder", L"encoder.exe", 0xC, 1), Profile(L"Game", L"game.exe", 0x300, 2)},
         {{0x11, 0x10}, {0x12, kAll}, {0x21, 0xC}, {0x31, kAll}},
         {L" ! WARNING: Profile Game: prioritized affinity 0000000000000300 names no processor of this machine "
          L"(active mask 00000000000000FF); the profile is not applied",
          L" Managing 2 threads (of 7 in 3 processes) ...",
          L" Profile Encoder: managing 1 threads (of 2 in 1 processes)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from unpinned threads, so a mask that one case failed to give back
        // does not carry over into the next.
        for (std::uint32_t tid : {0x11u, 0x12u, 0x13u, 0x21u, 0x22u, 0x31u, 0x32u})
            sim.SetThreadMask(tid, kAll);
        config.prioritizedAffinity = c.mainMask;
        config.profiles = c.profiles;
        Make(config);
        const Masks masks = MasksAfterCycles(2);
        for (const auto& [tid, mask] : c.masks)
            EXPECT_EQ(masks.at(tid), mask) << "thread " << std::hex << tid;
        auto from = lines.begin();
        // Each search starts at the previous hit, so the lines must come in this order but others
        // may stand between them. Once one is not found the position stays at the end, and every
        // later line of the case fails too.
        for (const std::wstring& line : c.lines) {
            from = std::find(from, lines.end(), line);
            EXPECT_NE(from, lines.end()) << std::string(line.begin(), line.end());
        }
        // The stop gives every thread back what it had.
        for (std::uint32_t tid : {0x11u, 0x12u, 0x21u, 0x31u})
            EXPECT_EQ(sim.ThreadMask(tid), kAll);
    }
}

TEST_F(ProfileTest, ProfileRemovedWhileRunningReleasesItsThreadsToTheMainSettings)
{
    config.profiles = {Profile(L"Encoder", L"encoder.exe", 0xC, 1), Profile(L"Game", L"game.exe", 0x3, 2)};
    Make(config);
    // A copy, so the running settings differ from it only by the missing Game profile. It is
    // requested after cycle 2 and its effect is read after cycle 3.
    EngineConfig without = config;
    without.profiles = {Profile(L"Encoder", L"encoder.exe", 0xC, 1)};
    Masks masks;
    betweenCycles = [&](int cycle) {
        if (cycle == 2)
            engine->RequestSettings(without);
        if (cycle == 3)
            for (std::uint32_t tid : {0x11u, 0x12u, 0x21u, 0x31u})
                masks[tid] = sim.ThreadMask(tid);
    };
    ASSERT_TRUE(RunCycles(3));
    // The game is the main settings' now: its busiest thread outranks the
    // other program's, and takes the one place on the main mask.
    EXPECT_EQ(masks, (Masks{{0x11, 0x10}, {0x12, kAll}, {0x21, 0xC}, {0x31, kAll}}));
    EXPECT_EQ(Count(L" Settings changed: profile Game removed"), 1u);
    // Cycle 2 still manages four threads, one for Encoder, two for Game and one for the main
    // settings. Only cycle 3 comes down to two, hence a single such line.
    EXPECT_EQ(Count(L" Managing 2 threads (of 7 in 3 processes) ..."), 1u);
}

TEST_F(ProfileTest, KeepingOthersOffEndsWhenTheProfilesProgramEnds)
{
    config.prioritizedAffinity = 0xF;
    config.profiles = {Profile(L"Game", L"game.exe", 0x3, 1, true)};
    Make(config);
    std::vector<std::uint64_t> maskOf21;
    betweenCycles = [&](int cycle) {
        maskOf21.push_back(sim.ThreadMask(0x21));
        if (cycle == 2)
            sim.EndProcess(0x10);
    };
    ASSERT_TRUE(RunCycles(3));
    // One entry for each cycle: nothing is pinned after the first, then 0xF without the running
    // game's 0x3 gives 0xC, and once the game has ended the thread, still pinned, is widened to
    // the full main mask.
    EXPECT_EQ(maskOf21, (std::vector<std::uint64_t>{kAll, 0xC, 0xF}));
    EXPECT_EQ(Count(L" Profile Game runs: threads pinned for others are kept off 0000000000000003"), 1u);
    EXPECT_EQ(Count(L" Profile Game no longer runs: threads pinned for others may use its processors again"), 1u);
}

TEST_F(ProfileTest, StatusTellsEachPinnedThreadsProfileAndEachProfilesCounts)
{
    config.prioritizedAffinity = 0xF0;
    config.profiles = {Profile(L"Encoder", L"encoder.exe", 0xC, 1), Profile(L"Game", L"game.exe", 0x3, 2, true)};
    Make(config);
    EngineStatus last;
    // Each status replaces the one before, so the checks below see the latest one sent.
    engine->SetStatusObserver([&](const EngineStatus& s) { last = s; });
    ASSERT_TRUE(RunCycles(2));
    // Most used first over all profiles.
    const std::vector<PinnedThreadStatus> pinned = {
        {0x10, 0x11, 9000, L"game.exe", L"Game", {0x3, 0}},
        {0x10, 0x12, 8000, L"game.exe", L"Game", {0x3, 0}},
        {0x20, 0x21, 7000, L"encoder.exe", L"Encoder", {0xC, 0}},
        {0x30, 0x31, 5000, L"other.exe", L"", {0xF0, 0}},
    };
    // An empty profile name marks a thread pinned by the main settings. Game's wish to keep others
    // off changes nothing here, as 0xF0 and 0x3 share no processor.
    EXPECT_EQ(last.pinned, pinned);
    // In the order the profiles are configured, not by usage. The numbers are matched processes,
    // their threads and how many of those are pinned: game.exe is one process with three threads,
    // two of them pinned.
    const std::vector<ProfileStatus> profiles = {
        {L"Encoder", 1, 2, 1, 0xC, false},
        {L"Game", 1, 3, 2, 0x3, true},
    };
    EXPECT_EQ(last.profiles, profiles);
    EXPECT_EQ(last.settings.profiles.size(), 2u);
}

// The status reply's round trip, and every way a reply can be broken.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/status_wire.h"

namespace {

EngineStatus Sample()
{
    EngineStatus s;
    s.settings.enableDLM = true;
    s.settings.applyNumaFix = true;
    s.settings.refreshRate = 500;
    s.settings.threadCount = 2;
    s.settings.prioritizedAffinity = 0xF0;
    s.settings.inclusions = L"game*.exe;*.bin";
    s.settings.exclusions = L"gamebar.exe";
    s.processors = 8;
    s.activeMask = 0xFF;
    s.cycles = 42;
    s.lastCycleTime = 0x01DB0000ABCDEF12;
    s.threadsSampled = 300;
    s.processCount = 17;
    s.pinned = {{1200, 1204, 9950, L"game.exe"}, {3000, 3008, 120, L"r\u00e9nder \"x\".exe"}};
    s.pinnedTotal = 2;
    s.released = {77, 81};
    s.stored = s.settings;
    s.stored.refreshRate = 50;
    s.stored.prioritizedAffinity = 0x1F0;
    s.notices = {L"Refresh rate of 50 ms is shorter than the shortest of 100 ms; the default of 500 ms used"};
    return s;
}

// Where the replies of two statuses first differ: the field that tells
// them apart.
std::size_t FieldOf(void (*change)(EngineStatus&))
{
    EngineStatus changed = Sample();
    change(changed);
    const std::vector<std::uint8_t> a = EncodeStatus(Sample()), b = EncodeStatus(changed);
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// A run that never began: the reason and the stored settings are all it has.
EngineStatus Refused()
{
    EngineStatus s;
    s.runState = EngineRunState::Refused;
    s.reason = L"Prioritized affinity 0000000000000004 names no processor of this machine (active mask "
               L"0000000000000003). Unable to begin.";
    s.stored.enableDLM = true;
    s.stored.prioritizedAffinity = 0x4;
    s.stored.inclusions = L"\x01";
    s.settings = s.stored;
    s.settings.refreshRate = 500;
    s.processors = 2;
    s.activeMask = 0x3;
    return s;
}

// Settings read again while it ran, and a later change that could not be
// used.
EngineStatus Reloaded()
{
    EngineStatus s = Sample();
    s.settingsReadTime = 0x01DB0000ABCD0000;
    s.settingsReloaded = true;
    s.unusedReason = L"Threads to manage is 0. Unable to begin.";
    s.unused = s.stored;
    s.unused.applyNumaFix = false;
    s.unused.threadCount = 0;
    s.unused.exclusions = L"x\x01";
    return s;
}

// Per-program profiles: as stored, in effect, in the change not used, and
// the pinned threads' and each profile's part of the cycle.
EngineStatus Profiled()
{
    EngineStatus s = Reloaded();
    s.stored.profiles = {{L"Game", L"game*.exe", L"", 0x3, 2, true}, {L"Encoder", L"enc.exe", L"x.exe", 0, 0, false}};
    s.settings.profiles = s.stored.profiles;
    s.settings.profiles[1].prioritizedAffinity = 0xF0;
    s.unused.profiles = {s.stored.profiles[0]};
    s.pinned[0].profile = L"Game";
    s.profiles = {{L"Game", 1, 40, 1, 0x3, true}, {L"Encoder", 0, 0, 0, 0xF0, false}};
    return s;
}

// A machine of two processor groups: the prioritized processors of each as
// stored, in effect and in the change not used, what each pinned thread was
// given, and the machine's groups.
EngineStatus Grouped()
{
    EngineStatus s = Profiled();
    s.groupMasks = {0xFFFFFFFFFF, 0xFFFFFFFFFF};
    s.stored.prioritizedGroups = {{0xFF, 0}, {0xFF00, 1}};
    s.settings.prioritizedGroups = s.stored.prioritizedGroups;
    s.unused.prioritizedGroups = {{0x3, 1}};
    s.pinned[0].given = {0xFF00, 1};
    s.pinned[1].given = {0xFF, 0};
    return s;
}

TEST(StatusWireTest, ReplyReadsBackAsItWasWritten)
{
    EngineStatus failed = Sample();
    failed.runState = EngineRunState::Failed;
    failed.reason = L"The system snapshot of processes and threads could not be taken.";
    const EngineStatus cases[] = {Sample(), EngineStatus{}, Refused(), failed, Reloaded(), Profiled(), Grouped()};
    for (const EngineStatus& sent : cases) {
        const std::vector<std::uint8_t> reply = EncodeStatus(sent);
        EXPECT_EQ(AnnouncedStatusLength(reply.data(), reply.size()), reply.size());
        EngineStatus got;
        got.cycles = 999;
        ASSERT_EQ(DecodeStatus(reply.data(), reply.size(), got), StatusDecode::Ok);
        EXPECT_EQ(got, sent);
    }
}

TEST(StatusWireTest, EveryShorterReplyIsCutShortAndLeavesTheStatusAlone)
{
    const std::vector<std::uint8_t> reply = EncodeStatus(Sample());
    for (std::size_t size = 0; size < reply.size(); ++size) {
        EngineStatus got;
        got.cycles = 7;
        ASSERT_EQ(DecodeStatus(reply.data(), size, got), StatusDecode::CutShort) << size;
        EXPECT_EQ(got.cycles, 7u);
    }
}

TEST(StatusWireTest, BrokenRepliesAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> breakIt;
        StatusDecode expected;
    };
    const std::size_t runState = FieldOf([](EngineStatus& s) { s.runState = EngineRunState::Failed; });
    const std::size_t storedFlags = FieldOf([](EngineStatus& s) { s.stored.enableDLM = false; });
    const std::size_t reloaded = FieldOf([](EngineStatus& s) { s.settingsReloaded = true; });
    const std::size_t unusedFlags = FieldOf([](EngineStatus& s) { s.unused.enableDLM = true; });
    ASSERT_GT(unusedFlags, reloaded);
    ASSERT_GT(storedFlags, runState);
    ASSERT_EQ(Sample().notices[0].size(), 88u);
    // After the count of threads left alone: the two pinned threads'
    // profiles, the three lists of profiles and the profiles' parts, all
    // empty.
    const std::size_t profileParts = 2 * 4 + 3 * 4 + 4;
    // Then the three empty lists of group pairs, the two pinned threads'
    // group affinities and the empty list of the machine's groups.
    const std::size_t groupParts = 3 * 4 + 2 * (2 + 8) + 4;
    const Case cases[] = {
        {"another magic", [](auto& r) { r[0] ^= 0xFF; }, StatusDecode::NotStatus},
        {"another version", [](auto& r) { r[4] = 1; }, StatusDecode::NotStatus},
        {"the version before", [](auto& r) { r[4] = 2; }, StatusDecode::NotStatus},
        {"a later version", [](auto& r) { r[4] = kStatusWireVersion + 1; }, StatusDecode::NotStatus},
        {"the reserved field set", [](auto& r) { r[6] = 1; }, StatusDecode::NotStatus},
        {"an unknown flag", [](auto& r) { r[12] |= 0x10; }, StatusDecode::NotStatus},
        {"a trailing byte", [](auto& r) { r.push_back(0); }, StatusDecode::NotStatus},
        {"announces 4 GiB", [](auto& r) { r[8] = r[9] = r[10] = r[11] = 0xFF; }, StatusDecode::TooLarge},
        {"announces less than its header", [](auto& r) { r[8] = 4, r[9] = r[10] = r[11] = 0; },
         StatusDecode::NotStatus},
        // The inclusions' length, right after the fixed fields, as 0x7FFFFFFF.
        {"a text longer than the reply",
         [](auto& r) { r[12 + 56] = r[12 + 57] = r[12 + 58] = 0xFF, r[12 + 59] = 0x7F; }, StatusDecode::NotStatus},
        {"an unknown run state", [&](auto& r) { r[runState] = 3; }, StatusDecode::NotStatus},
        {"an unknown stored flag", [&](auto& r) { r[storedFlags] |= 0x10; }, StatusDecode::NotStatus},
        {"a reload flag other than 0 or 1", [&](auto& r) { r[reloaded] = 2; }, StatusDecode::NotStatus},
        {"an unknown flag of the unused settings", [&](auto& r) { r[unusedFlags] |= 0x10; }, StatusDecode::NotStatus},
        // The notice count is before the notice and the count of threads
        // left alone.
        {"more notices than a reply carries",
         [&](auto& r) { r[r.size() - groupParts - profileParts - 4 - 2 * 88 - 4 - 4] = 17; },
         StatusDecode::NotStatus},
        {"more profiles than a reply carries", [&](auto& r) { r[r.size() - groupParts - 4 - 4 - 4] = 33; },
         StatusDecode::NotStatus},
        {"more group pairs than a reply carries", [&](auto& r) { r[r.size() - groupParts] = 65; },
         StatusDecode::NotStatus},
        // The first pinned thread's group, after the three empty lists.
        {"a group beyond the last one Windows has", [&](auto& r) { r[r.size() - groupParts + 3 * 4] = 64; },
         StatusDecode::NotStatus},
        {"more groups of the machine than a reply carries", [&](auto& r) { r[r.size() - 4] = 65; },
         StatusDecode::NotStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> reply = EncodeStatus(Sample());
        c.breakIt(reply);
        EngineStatus got;
        EXPECT_EQ(DecodeStatus(reply.data(), reply.size(), got), c.expected);
        EXPECT_EQ(got, EngineStatus{});
    }
}

TEST(StatusWireTest, LongListsAreCutToWhatAReplyCarries)
{
    EngineStatus s;
    for (std::uint32_t i = 0; i < kMaxReplyThreads + 5; ++i) {
        s.pinned.push_back({i, i + 1, 10000, std::wstring(300, L'n')});
        s.released.push_back(i);
    }
    s.pinnedTotal = static_cast<std::uint32_t>(s.pinned.size());
    s.settings.inclusions = std::wstring(100000, L'i');
    for (int i = 0; i < 40; ++i) {
        const ProfileSettings profile{L"P" + std::to_wstring(i), std::wstring(100000, L'i'), std::wstring(100000, L'e'),
                                      0x1, 1, false};
        s.stored.profiles.push_back(profile);
        s.settings.profiles.push_back(profile);
        s.unused.profiles.push_back(profile);
        s.profiles.push_back({profile.name, 1, 1, 1, 0x1, false});
    }
    for (std::uint16_t g = 0; g < kMaxProcessorGroups + 3; ++g) {
        s.groupMasks.push_back(~0ull);
        s.settings.prioritizedGroups.push_back({~0ull, g});
    }
    for (PinnedThreadStatus& thread : s.pinned)
        thread.given = {~0ull, 63};
    const std::vector<std::uint8_t> reply = EncodeStatus(s);
    ASSERT_LE(reply.size(), kMaxStatusReply);
    EngineStatus got;
    ASSERT_EQ(DecodeStatus(reply.data(), reply.size(), got), StatusDecode::Ok);
    EXPECT_EQ(got.pinned.size(), kMaxReplyThreads);
    EXPECT_EQ(got.pinnedTotal, kMaxReplyThreads + 5);
    EXPECT_EQ(got.released.size(), kMaxReplyThreads);
    EXPECT_EQ(got.pinned[0].processName.size(), 259u);
    EXPECT_EQ(got.settings.inclusions.size(), 32768u);
    ASSERT_EQ(got.settings.profiles.size(), 32u);
    EXPECT_EQ(got.settings.profiles[0].inclusions.size(), 256u);
    EXPECT_EQ(got.stored.profiles.size(), 32u);
    EXPECT_EQ(got.profiles.size(), 32u);
    EXPECT_EQ(got.groupMasks.size(), 64u);
    EXPECT_EQ(got.settings.prioritizedGroups.size(), 64u);
    EXPECT_EQ(got.pinned.back().given, (GroupAffinity{~0ull, 63}));
}

} // namespace

namespace {

// A reader tells a reply of another release from broken bytes by its version.
TEST(StatusWireTest, VersionOfAnyStatusReplyIsReadFromItsHeader)
{
    std::vector<std::uint8_t> reply = EncodeStatus(Sample());
    EXPECT_EQ(StatusReplyVersion(reply.data(), reply.size()), kStatusWireVersion);
    reply[4] = 1;
    EXPECT_EQ(StatusReplyVersion(reply.data(), reply.size()), 1u);
    EXPECT_EQ(StatusReplyVersion(reply.data(), kStatusHeaderSize - 1), 0u);
    reply[0] ^= 0xFF;
    EXPECT_EQ(StatusReplyVersion(reply.data(), reply.size()), 0u);
}

} // namespace

namespace {

// The reply of an earlier release, made from this release's reply of a
// status without what came later: version 5 had no groups at its end, and
// version 4 neither profiles before them.
std::vector<std::uint8_t> PreviousVersionReply(const EngineStatus& status, std::uint16_t version)
{
    std::vector<std::uint8_t> reply = EncodeStatus(status);
    // The three empty lists of group pairs, each pinned thread's group
    // affinity and the empty list of the machine's groups.
    const std::size_t groupParts = 3 * 4 + status.pinned.size() * (2 + 8) + 4;
    // Each pinned thread's empty profile name, the three empty lists of
    // profiles and the empty list of their parts.
    const std::size_t profileParts = status.pinned.size() * 4 + 3 * 4 + 4;
    reply.resize(reply.size() - groupParts - (version < 5 ? profileParts : 0));
    reply[4] = static_cast<std::uint8_t>(version);
    const std::size_t total = reply.size();
    for (std::size_t i = 0; i < 4; ++i)
        reply[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    return reply;
}

TEST(StatusWireTest, ReplyOfThePreviousReleaseReadsWithoutTheLaterFields)
{
    ASSERT_EQ(kOldestStatusWireVersion + 2, kStatusWireVersion);
    for (std::uint16_t version = kOldestStatusWireVersion; version < kStatusWireVersion; ++version) {
        SCOPED_TRACE(version);
        const std::vector<std::uint8_t> reply = PreviousVersionReply(Reloaded(), version);
        EXPECT_EQ(AnnouncedStatusLength(reply.data(), reply.size()), reply.size());
        EngineStatus got;
        ASSERT_EQ(DecodeStatus(reply.data(), reply.size(), got), StatusDecode::Ok);
        EXPECT_EQ(got, Reloaded());
    }
    EngineStatus got;
    const std::vector<std::uint8_t> reply = PreviousVersionReply(Reloaded(), kOldestStatusWireVersion);
    std::vector<std::uint8_t> older = reply;
    older[4] = kOldestStatusWireVersion - 1;
    EXPECT_EQ(DecodeStatus(older.data(), older.size(), got), StatusDecode::NotStatus);
}

} // namespace

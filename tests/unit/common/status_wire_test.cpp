// The status reply's round trip, and every way a reply can be broken.
#include <gtest/gtest.h>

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
    return s;
}

TEST(StatusWireTest, ReplyReadsBackAsItWasWritten)
{
    const EngineStatus cases[] = {Sample(), EngineStatus{}};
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
    const Case cases[] = {
        {"another magic", [](auto& r) { r[0] ^= 0xFF; }, StatusDecode::NotStatus},
        {"another version", [](auto& r) { r[4] = 2; }, StatusDecode::NotStatus},
        {"the reserved field set", [](auto& r) { r[6] = 1; }, StatusDecode::NotStatus},
        {"an unknown flag", [](auto& r) { r[12] |= 0x4; }, StatusDecode::NotStatus},
        {"a trailing byte", [](auto& r) { r.push_back(0); }, StatusDecode::NotStatus},
        {"announces 4 GiB", [](auto& r) { r[8] = r[9] = r[10] = r[11] = 0xFF; }, StatusDecode::TooLarge},
        {"announces less than its header", [](auto& r) { r[8] = 4, r[9] = r[10] = r[11] = 0; },
         StatusDecode::NotStatus},
        // The inclusions' length, right after the fixed fields, as 0x7FFFFFFF.
        {"a text longer than the reply",
         [](auto& r) { r[12 + 56] = r[12 + 57] = r[12 + 58] = 0xFF, r[12 + 59] = 0x7F; }, StatusDecode::NotStatus},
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
    const std::vector<std::uint8_t> reply = EncodeStatus(s);
    ASSERT_LE(reply.size(), kMaxStatusReply);
    EngineStatus got;
    ASSERT_EQ(DecodeStatus(reply.data(), reply.size(), got), StatusDecode::Ok);
    EXPECT_EQ(got.pinned.size(), kMaxReplyThreads);
    EXPECT_EQ(got.pinnedTotal, kMaxReplyThreads + 5);
    EXPECT_EQ(got.released.size(), kMaxReplyThreads);
    EXPECT_EQ(got.pinned[0].processName.size(), 259u);
    EXPECT_EQ(got.settings.inclusions.size(), 32768u);
}

} // namespace

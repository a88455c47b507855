#include "tray/logic/affinity_field.h"

#include "common/engine_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>

namespace {

struct DefaultsCase {
    std::uint32_t processors;
    std::uint64_t mask;
    std::uint32_t threads;
    const wchar_t* field;
};

TEST(SettingsDefaults, FollowTheProcessorCount)
{
    const DefaultsCase cases[] = {
        {1, 0x0, 0, L"0000000000000000"},
        {2, 0x1, 1, L"0000000000000001"},
        {3, 0x1, 1, L"0000000000000001"},
        {16, 0xff, 8, L"00000000000000ff"},
        {63, 0x7fffffff, 31, L"000000007fffffff"},
        {64, 0xffffffff, 32, L"00000000ffffffff"},
        {128, ~0ull, 64, L"ffffffffffffffff"},
        {0, 0x0, 0, L"0000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        const EngineSettings defaults = DefaultEngineSettings(c.processors);
        EXPECT_EQ(defaults.prioritizedAffinity, c.mask);
        EXPECT_EQ(defaults.threadCount, c.threads);
        EXPECT_EQ(FormatAffinityMask(defaults.prioritizedAffinity), c.field);
        EXPECT_EQ(defaults.refreshRate, 500u);
        EXPECT_EQ(defaults.inclusions, L"*");
        EXPECT_EQ(defaults.exclusions, L"");
        EXPECT_FALSE(defaults.enableDLM);
        EXPECT_FALSE(defaults.applyNumaFix);
    }
}

TEST(SettingsDefaults, MaskFieldIsSixteenLowerCaseDigits)
{
    EXPECT_EQ(FormatAffinityMask(0xFFFFFFFFFFFFFFFFull), L"ffffffffffffffff");
    EXPECT_EQ(FormatAffinityMask(0x8000000000000001ull), L"8000000000000001");
    EXPECT_EQ(FormatAffinityMask(0xABCull), L"0000000000000abc");
}

struct ParseCase {
    const wchar_t* text;
    HexParseResult result;
    std::uint64_t mask;
};

const ParseCase kParseCases[] = {
    {L"ff", HexParseResult::Ok, 255},
    {L"0xFF", HexParseResult::Ok, 255},
    {L"0XfF", HexParseResult::Ok, 255},
    {L"ff xyz", HexParseResult::Ok, 255},
    {L"  \t\n00000000000000ff", HexParseResult::Ok, 255},
    {L"+10", HexParseResult::Ok, 16},
    {L"-1", HexParseResult::Ok, 0xFFFFFFFFFFFFFFFFull},
    {L"ffffffffffffffff", HexParseResult::Ok, 0xFFFFFFFFFFFFFFFFull},
    {L"00000000000000000000000000000001", HexParseResult::Ok, 1},
    {L"0x", HexParseResult::Ok, 0},      // the 0 is the number, "x" ends it
    {L"0xg", HexParseResult::Ok, 0},
    {L"0", HexParseResult::Ok, 0},
    {L"fg", HexParseResult::Ok, 15},
    {L"", HexParseResult::NoDigits, 0},
    {L"   ", HexParseResult::NoDigits, 0},
    {L"xyz", HexParseResult::NoDigits, 0},
    {L"x1", HexParseResult::NoDigits, 0},
    {L"-", HexParseResult::NoDigits, 0},
    {L"+-1", HexParseResult::NoDigits, 0},
    {L"\u00a0ff", HexParseResult::NoDigits, 0},  // only the C locale's white space is skipped
    {L"10000000000000000", HexParseResult::Overflow, 0},
    {L"0x1ffffffffffffffff", HexParseResult::Overflow, 0},
    {L"-10000000000000000", HexParseResult::Overflow, 0},
};

TEST(ParseAffinityText, AcceptsWhatTheLibraryAcceptsAndReportsTheRest)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        std::uint64_t mask = 0x1234;
        EXPECT_EQ(ParseAffinityText(c.text, mask), c.result);
        EXPECT_EQ(mask, c.result == HexParseResult::Ok ? c.mask : 0x1234u) << "mask written only on success";
    }
}

// The C library is the reference for every text that holds a number in range.
TEST(ParseAffinityText, AgreesWithWcstoullOnValidText)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        errno = 0;
        wchar_t* end = nullptr;
        unsigned long long expected = std::wcstoull(c.text, &end, 16);
        bool libraryOk = end != c.text && errno != ERANGE;
        std::uint64_t mask = 0;
        bool ours = ParseAffinityText(c.text, mask) == HexParseResult::Ok;
        EXPECT_EQ(ours, libraryOk);
        if (ours && libraryOk) {
            EXPECT_EQ(mask, expected);
        }
    }
}

TEST(ParseAffinityText, StopsAtTheEndOfAViewWithoutATerminator)
{
    std::wstring text = L"ffff";
    std::uint64_t mask = 0;
    ASSERT_EQ(ParseAffinityText(std::wstring_view(text).substr(0, 2), mask), HexParseResult::Ok);
    EXPECT_EQ(mask, 0xffu);
}

} // namespace

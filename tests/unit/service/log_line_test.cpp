#include <gtest/gtest.h>

#include "service/log_line.h"

namespace {
constexpr LogTime kTime{2026, 3, 7, 9, 5, 4, 21};
constexpr const char* kStamp = "2026-03-07 09:05:04.021 ";
} // namespace

TEST(LogLine, EachLineOfTheTextIsStamped)
{
    struct Case { const wchar_t* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {L" Refresh rate is 500 ms", {" Refresh rate is 500 ms"}},
        {L"DownloadFile URL: x\n", {"DownloadFile URL: x"}},
        {L"Cannot get Root Folder pointer: 1\nEFFECT: second", {"Cannot get Root Folder pointer: 1", "EFFECT: second"}},
        {L"a\r\nb\rc\n\nd", {"a", "b", "c", "d"}},
        {L"\n\tindented\n", {"\tindented"}},
        {L"", {}},
        {L"\r\n\n", {}},
    };
    for (const Case& c : cases) {
        std::string expected;
        for (const std::string& line : c.lines)
            expected += kStamp + line + "\r\n";
        EXPECT_EQ(FormatLogLines(kTime, c.text), expected) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(LogLine, TimeFieldsArePaddedToTheirWidths)
{
    struct Case { LogTime time; const char* stamp; };
    for (const Case& c : {Case{{2026, 12, 31, 23, 59, 59, 999}, "2026-12-31 23:59:59.999 "},
                          Case{{999, 1, 1, 0, 0, 0, 0}, "0999-01-01 00:00:00.000 "}})
        EXPECT_EQ(FormatLogLines(c.time, L"x"), std::string(c.stamp) + "x\r\n");
}

TEST(LogLine, TextIsWrittenAsUtf8)
{
    struct Case { std::wstring text; std::string utf8; };
    const Case cases[] = {
        {L"caf\u00e9", "caf\xC3\xA9"},
        {L"\u4e2d", "\xE4\xB8\xAD"},
        // A surrogate pair is one character, also where wchar_t is wider.
        {std::wstring{L'a', wchar_t(0xD83D), wchar_t(0xDE00), L'b'}, "a\xF0\x9F\x98\x80" "b"},
        // Halves of a pair on their own are no character.
        {std::wstring{wchar_t(0xD83D), L'x'}, "\xEF\xBF\xBDx"},
        {std::wstring{L'x', wchar_t(0xDE00)}, "x\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLogLines(kTime, c.text), kStamp + c.utf8 + "\r\n");
}

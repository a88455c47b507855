/*
 * Checks the small text helpers behind diagnostic output: which log targets count as the debugger,
 * and how line breaks, system error descriptions and control characters are made fit for one line.
 * Each test runs a helper over inputs paired with the exact result.
 */
#include <gtest/gtest.h>

#include "common/diag_text.h"

TEST(DiagText, DebuggerTargetIsChosenWhenOnlyBitOneMaySet)
{
    struct Case { LogTarget target; bool debugger; };
    for (Case c : {Case{0, true}, {2, true}, {1, false}, {3, false}, {4, false}, {6, false}, {0xFFFFFFFF, false}})
        EXPECT_EQ(IsDebuggerTarget(c.target), c.debugger) << c.target;
}

TEST(DiagText, LineBreaksRemovedEverywhere)
{
    EXPECT_EQ(StripLineBreaks(L"\n a\r\nb"), L" ab");
    EXPECT_EQ(StripLineBreaks(L"\n"), L"");
    EXPECT_EQ(StripLineBreaks(L"\r\r\n\nx\ty"), L"x\ty");
}

TEST(DiagText, ErrorDescriptionTrimmedToOneLine)
{
    struct Case { const wchar_t* system; const wchar_t* expected; };
    for (Case c : {
             // The first entry names Case so that the list's type can be deduced; the plain braces
             // after it follow.
             Case{L"Access is denied.\r\n", L"Access is denied"},
             {L"The handle is invalid. \r\n", L"The handle is invalid"},
             {L"Access denied.\r\n", L"Access denied"},
             {L"First line.\r\nSecond line.\r\n", L"First line"},
             {L"Tab\tinside.\t\r\n", L"Tab\tinside"},
             {L"Dots...  ", L"Dots"},
             {L"", L""},
             {L".\r\n", L""},
         })
        EXPECT_EQ(TrimErrorDescription(c.system), c.expected) << c.system;
}

// Stored text never reaches a line with a raw control character in it.
TEST(DiagText, ControlCharactersInStoredTextAreEscaped)
{
    // The length 3 is needed because a plain literal would end at its first null. Escaping covers
    // 0x7F to 0x9F but leaves 0xA0 and é, and a backslash is not doubled.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"game*.exe;a b\\c", L"game*.exe;a b\\c"},
        {std::wstring(L"\x01\0\x00", 3), L"\\u0001\\u0000\\u0000"},
        {L"a\tb\r\nc\x1b[31m", L"a\\u0009b\\u000D\\u000Ac\\u001B[31m"},
        {L"\x7f\x80\x9f\xa0\u00e9", L"\\u007F\\u0080\\u009F\xa0\u00e9"},
        {L"", L""},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(EscapeControls(text), shown);
}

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

#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "tests/win/support/debug_capture.h"
#include "tests/win/support/process.h"

namespace {
// Console output of LogPrint is checked from outside: a child process writes,
// the test reads its standard output.
WIN_TEST_CHILD(L"logprint-console")
{
    LogPrint(1, L"\n");
    LogPrint(3, L"[%ls %d]", L"three", 3);
    LogPrint(0xFFFFFFFF, L"\n a\r\nb");
    std::wstring longText(2000, L'x');
    longText[1022] = L'y';
    LogPrint(1, L"%ls", longText.c_str());
    return 0;
}

// For the debug-stream monitor's end-to-end test: one message with every
// character that its one-line form escapes.
WIN_TEST_CHILD(L"debugprint-sample")
{
    DebugPrint(L"sample %ls\\path\r\nnext line\n", L"trace");
    return 0;
}
} // namespace

TEST(LogPrint, DebuggerTargetsStripLineBreaksAndCut)
{
    DebugCapture capture;
    ASSERT_TRUE(capture.Started());
    std::wstring longText(2000, L'x');
    longText[1022] = L'y';

    LogPrint(0, L"\n");
    LogPrint(2, L"\n a\r\nb");
    LogPrint(0, L"\n Refresh rate is %u ms", 500u);
    LogPrint(0, L"\n Using prioritized affinity of %08X%08X", 0u, 0xFFu);
    LogPrint(0, L"%ls", longText.c_str());
    DebugPrint(L"Cannot get Root Folder pointer: %x\nEFFECT: second line", 0x80004001u);
    DebugPrint(L"%ls %I64x\n", L"wide", 0x123456789ULL);

    ASSERT_TRUE(capture.WaitForCount(7));
    std::vector<std::string> texts = capture.Texts();
    EXPECT_EQ(texts[0], "");
    EXPECT_EQ(texts[1], " ab");
    EXPECT_EQ(texts[2], " Refresh rate is 500 ms");
    EXPECT_EQ(texts[3], " Using prioritized affinity of 00000000000000FF");
    EXPECT_EQ(texts[4], std::string(1022, 'x') + "y");
    EXPECT_EQ(texts[5], "Cannot get Root Folder pointer: 80004001\nEFFECT: second line");
    EXPECT_EQ(texts[6], "wide 123456789\n");
}

TEST(LogPrint, OtherTargetsWriteTheConsoleUnchanged)
{
    ProcessResult child = RunProcess(SelfCommand(L"logprint-console"));
    ASSERT_TRUE(child.started);
    EXPECT_EQ(child.exitCode, 0u);
    // The text is passed on unchanged; the CRT's text mode then writes each
    // LF as CR LF, as for any console program.
    EXPECT_EQ(child.output, "\r\n[three 3]\r\n a\r\r\nb" + std::string(1022, 'x') + "y");
}

TEST(LogLastError, TrimsTheSystemTextOfTheLastError)
{
    DebugCapture capture;
    ASSERT_TRUE(capture.Started());
    struct Case { DWORD code; const char* expected; };
    // Wine's texts; Windows says "Access is denied." for 5.
    const Case cases[] = {
        {ERROR_ACCESS_DENIED, "  WARNING: Thread32First failed with error 5 (Access denied)"},
        {ERROR_INVALID_HANDLE, "  WARNING: Thread32First failed with error 6 (Invalid handle)"},
        {0x2000FFFF, "  WARNING: Thread32First failed with error 536936447 ()"},
        {0xC0000005, "  WARNING: Thread32First failed with error -1073741819 ()"},
    };
    for (const Case& c : cases) {
        SetLastError(c.code);
        LogLastError(0, L"Thread32First");
    }
    ASSERT_TRUE(capture.WaitForCount(std::size(cases)));
    std::vector<std::string> texts = capture.Texts();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(texts[i], cases[i].expected) << cases[i].code;
}

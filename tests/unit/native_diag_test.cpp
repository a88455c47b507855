#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/diag.h"
#include "common/native/trace_sink.h"

namespace {
struct Captured {
    std::vector<std::wstring> debugger, console;
    Captured()
    {
        SetTraceSinks([this](std::wstring_view t) { debugger.emplace_back(t); },
                      [this](std::wstring_view t) { console.emplace_back(t); });
    }
    ~Captured() { SetTraceSinks({}, {}); }
};
} // namespace

TEST(NativeDiag, TargetsAndStripping)
{
    Captured out;
    LogPrint(0, L"\n");
    LogPrint(2, L"\n a\r\nb");
    LogPrint(1, L"\n");
    LogPrint(3, L"\n Refresh rate is %u ms", 500u);
    LogPrint(0xFFFFFFFF, L"%ls-%hs", L"wide", "narrow");
    EXPECT_EQ(out.debugger, (std::vector<std::wstring>{L"", L" ab"}));
    EXPECT_EQ(out.console, (std::vector<std::wstring>{L"\n", L"\n Refresh rate is 500 ms", L"wide-narrow"}));
}

TEST(NativeDiag, LongMessageCutAt1023)
{
    Captured out;
    std::wstring text(2000, L'x');
    text[1022] = L'y';
    LogPrint(1, L"%ls", text.c_str());
    ASSERT_EQ(out.console.size(), 1u);
    EXPECT_EQ(out.console[0].size(), 1023u);
    EXPECT_EQ(out.console[0].back(), L'y');
}

TEST(NativeDiag, LastErrorWithoutSystemText)
{
    Captured out;
    SetNativeLastError(6);
    LogLastError(0, L"Thread32First");
    EXPECT_EQ(out.debugger, (std::vector<std::wstring>{L"  WARNING: Thread32First failed with error 6 ()"}));
}

TEST(NativeDiag, UnconvertibleNarrowTextEndsWithoutAMessage)
{
    // In the C locale a byte above 0x7F is no multibyte character: the
    // formatter fails at every size, and the message is dropped, not retried
    // without end.
    Captured out;
    LogPrint(1, L"%hs", "\xFF\xFE");
    EXPECT_EQ(out.console, (std::vector<std::wstring>{L""}));
}

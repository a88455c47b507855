// The one scale of the tests' deadlines, as VELMO_TIMEOUT_SCALE gives it.
#include <gtest/gtest.h>

#include <string>

#include "tests/win/support/deadline.h"

namespace {

TEST(TimeoutScaleTest, OnlyWholeNumbersFromOneTo99AreTaken)
{
    const struct {
        const wchar_t* text;
        DWORD scale;
    } cases[] = {
        // taken
        {L"1", 1}, {L"4", 4}, {L"10", 10}, {L"99", 99},
        // refused
        {L"0", 0}, {L"07", 0}, {L"100", 0}, {L"", 0}, {L"4x", 0}, {L"-4", 0}, {L"+4", 0}, {L" 4", 0}, {L"4 ", 0},
        {L"1.5", 0}, {L"four", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseTimeoutScale(c.text), c.scale) << testing::PrintToString(std::wstring(c.text));
}

TEST(TimeoutScaleTest, DeadlinesGrowByTheScaleAndInfiniteStays)
{
    EXPECT_EQ(ScaledDeadline(DWORD{1500}), 1500 * TimeoutScale());
    EXPECT_EQ(ScaledDeadline(std::chrono::milliseconds(1500)), std::chrono::milliseconds(1500 * TimeoutScale()));
    EXPECT_EQ(ScaledDeadline(INFINITE), INFINITE);
    EXPECT_LT(ScaledDeadline(INFINITE - 1), INFINITE) << "a long deadline must not become an endless wait";
}

} // namespace

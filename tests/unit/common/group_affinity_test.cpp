#include "common/group_affinity.h"

#include <gtest/gtest.h>

namespace {

TEST(GroupAffinityText, ParsesPairsInAnyOrderAndWritesThemByGroup)
{
    struct Case {
        const wchar_t* text;
        std::vector<GroupAffinity> selection;
        const wchar_t* written;
    };
    const Case cases[] = {
        {L"", {}, L""},
        {L"0:ff", {{0xff, 0}}, L"0:00000000000000ff"},
        {L" 1 : 0xF0 ; 0:1 ", {{0x1, 0}, {0xf0, 1}}, L"0:0000000000000001;1:00000000000000f0"},
        {L"2:ffffffffffffffff;", {{~0ull, 2}}, L"2:ffffffffffffffff"},
        // A group named with no processor is no part of the selection.
        {L"0:0;1:3", {{0x3, 1}}, L"1:0000000000000003"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        std::vector<GroupAffinity> selection{{7, 7}};
        EXPECT_EQ(ParseGroupAffinities(c.text, selection), L"");
        EXPECT_EQ(selection, c.selection);
        EXPECT_EQ(GroupAffinitiesText(selection), c.written);
    }
}

TEST(GroupAffinityText, RefusesWhatIsNotAListOfPairsAndKeepsTheSelection)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {L"ff", L"part 1 (\"ff\") is not GROUP:MASK"},
        {L"0:1;x:2", L"part 2 (\"x:2\"): a group is a number from 0 to 63"},
        {L"64:1", L"part 1 (\"64:1\"): a group is a number from 0 to 63"},
        {L"0:", L"part 1 (\"0:\"): a mask is 1 to 16 hexadecimal digits, with or without 0x"},
        {L"0:12345678901234567", L"part 1 (\"0:12345678901234567\"): a mask is 1 to 16 hexadecimal digits, with or without 0x"},
        {L"1:f;1:f0", L"part 2 (\"1:f0\"): group 1 is named twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        std::vector<GroupAffinity> selection{{7, 7}};
        EXPECT_EQ(ParseGroupAffinities(c.text, selection), c.reason);
        EXPECT_EQ(selection, (std::vector<GroupAffinity>{{7, 7}}));
    }
}

TEST(GroupAffinityText, FittingDropsWhatTheMachineLacksAndCountsAcrossGroups)
{
    const std::vector<std::uint64_t> machine{0xffffffffff, 0xffffffffff}; // two groups of 40
    const std::vector<GroupAffinity> selection{{0xff00000000ff, 0}, {0xf, 1}, {0x1, 2}};
    const std::vector<GroupAffinity> fitted = FittedToGroups(selection, machine);
    EXPECT_EQ(fitted, (std::vector<GroupAffinity>{{0xff, 0}, {0xf, 1}}));
    EXPECT_EQ(ProcessorCount(fitted), 12u);
    EXPECT_EQ(MaskInGroup(fitted, 1), 0xfu);
    EXPECT_EQ(MaskInGroup(fitted, 2), 0u);
    EXPECT_TRUE(FittedToGroups({{0x1, 3}}, machine).empty());
    EXPECT_EQ(GroupMaskText({0xff00, 1}), L"1:000000000000FF00");
}

} // namespace

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/pattern_match.h"
#include "tests/unit/engine/wildcard_reference.h"

namespace {

struct WildcardCase {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
};

const WildcardCase kWildcardCases[] = {
    {L"*", L"notepad.exe", true},
    {L"*", L"x", true},
    {L"*", L"", false},
    {L"", L"notepad.exe", false},
    {L"*.exe", L"notepad.exe", true},
    {L"*.exe", L"NOTEPAD.EXE", true},
    {L"note*", L"notepad.exe", true},
    {L"a*", L"a", true},
    {L"notepad.exe", L"notepad.exe2", false},
    {L"notepad.ex", L"notepad.exe", false},
    {L"NotePad.Exe", L"notepad.exe", true},
    {L"?", L"a", true},
    {L"?", L"ab", false},
    {L"?", L"?", true},
    {L"*e", L"notepad.exe", true},
    {L"a*b*c", L"aXbYc", true},
    {L"a*b*c", L"aXbYcd", false},
    // The character after a star is compared as a plain character.
    {L"*?", L"abc", false},
    {L"*?", L"ab?", true},
    {L"**", L"abc", false},
    {L"**", L"a*", true},
    {L"!notepad.exe", L"notepad.exe", false},
    {L"!notepad.exe", L"NOTEPAD.exe", false},
    {L"~notepad.exe", L"calc.exe", true},
    {L"!", L"anything", true},
    {L"~", L"", false},
    {L"!!a", L"a", true},
    {L"!!a", L"b", false},
    // A negation after a star works inside the recursion: "*!b" matches where
    // some '!' is followed by a rest that does not match "b".
    {L"*!b", L"x!c", true},
    {L"*!b", L"xb", false},
    // Case folding is ASCII only.
    {L"\u00c9dit.exe", L"\u00e9dit.exe", false},
    {L"\u00c9dit.exe", L"\u00c9DIT.EXE", true},
    {L"[", L"{", false},
};

} // namespace

TEST(MatchWildcard, Cases)
{
    for (const WildcardCase& c : kWildcardCases) {
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.matches) << "pattern '" << c.pattern << "'";
        EXPECT_EQ(reference::MatchWildcard(c.pattern, c.name), c.matches) << "reference, pattern '" << c.pattern << "'";
    }
}

TEST(MatchPatternList, TokensAndEligibility)
{
    EXPECT_TRUE(MatchPatternList(L"b.exe", L"a.exe;;b.exe;"));
    EXPECT_TRUE(MatchPatternList(L"a.exe", L";a.exe"));
    EXPECT_FALSE(MatchPatternList(L"b.exe", L"a.exe; b.exe"));
    EXPECT_TRUE(MatchPatternList(L" b.exe", L"a.exe; b.exe"));
    EXPECT_FALSE(MatchPatternList(L"a.exe", L""));
    EXPECT_FALSE(MatchPatternList(L"a.exe", L";;;"));
    EXPECT_FALSE(MatchPatternList(L"", L"*;!x"));

    EXPECT_TRUE(IsProcessEligible(L"notepad.exe", L"*", L"svchost.exe"));
    EXPECT_FALSE(IsProcessEligible(L"SvcHost.EXE", L"*", L"svchost.exe"));
    EXPECT_FALSE(IsProcessEligible(L"notepad.exe", L"", L"x.exe"));
    EXPECT_FALSE(IsProcessEligible(L"notepad.exe", L"", L""));
    EXPECT_TRUE(IsProcessEligible(L"notepad.exe", L"*", L""));
    EXPECT_FALSE(IsProcessEligible(L"notepad.exe", L"calc.exe;note*", L"*pad*"));
}

// The fast matcher must give the written algorithm's result on every input:
// random patterns and names over an alphabet that exercises every rule.
TEST(MatchWildcard, AgreesWithTheRecursiveAlgorithm)
{
    const std::wstring patternAlphabet = L"**?!~aAb";
    const std::wstring nameAlphabet = L"aAb*?!~";
    std::mt19937 random(20261215);
    int matched = 0;
    for (int round = 0; round < 200000; ++round) {
        std::wstring pattern(random() % 11, L' '), name(random() % 10, L' ');
        for (wchar_t& c : pattern)
            c = patternAlphabet[random() % patternAlphabet.size()];
        for (wchar_t& c : name)
            c = nameAlphabet[random() % nameAlphabet.size()];
        const bool expected = reference::MatchWildcard(pattern, name);
        matched += expected;
        ASSERT_EQ(MatchWildcard(pattern, name), expected) << "pattern '" << pattern << "' name '" << name << "'";
    }
    // Both outcomes are well represented, so the comparison means something.
    EXPECT_GT(matched, 20000);
    EXPECT_LT(matched, 180000);
}

TEST(MatchWildcard, ManyStarsAndLongInputsFinish)
{
    const std::wstring name(259, L'a');
    EXPECT_FALSE(MatchWildcard(L"*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(MatchWildcard(L"*a*a*a*a*a*a*a*a*a", name));
    EXPECT_FALSE(MatchWildcard(L"*?*?*?*?*?*?", name));
    EXPECT_TRUE(MatchWildcard(L"!*a*a*a*a*a*c", name));

    std::wstring stars;
    for (int i = 0; i < 5000; ++i)
        stars += L"*a";
    EXPECT_FALSE(MatchWildcard(stars, name)); // more letters than the name has
    EXPECT_TRUE(MatchWildcard(stars.substr(0, 518), name));
    EXPECT_FALSE(MatchWildcard(std::wstring(10000, L'*'), name)); // a star after a star is literal
    EXPECT_TRUE(MatchWildcard(std::wstring(10000, L'*'), std::wstring(259, L'*')));
    EXPECT_TRUE(MatchWildcard(std::wstring(9999, L'!') + L"b", name)); // odd count: negated
    EXPECT_FALSE(MatchWildcard(std::wstring(10000, L'a'), name));
    std::wstring mixed;
    for (int i = 0; i < 2500; ++i)
        mixed += L"*!~?";
    EXPECT_FALSE(MatchWildcard(mixed, name));
}

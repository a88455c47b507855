// The pure rules of per-program profiles: their names and checks, their
// order, their values under -set's names, the defaults and fitting they
// share with the main settings, and how a change of them is told.
#include <gtest/gtest.h>

#include "common/engine_settings.h"
#include "common/stored_settings.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ProfileSettings, WhatCanBeStoredAsAProfile)
{
    struct Case {
        ProfileSettings profile;
        const wchar_t* reason; // empty: accepted
    };
    const Case cases[] = {
        {{L"Game", L"game.exe", L"", 0x3, 2, false}, L""},
        {{L"1 Game (large cache)", L"game*.exe;render?.exe", L"launcher.exe", 0, 0, true}, L""},
        {{std::wstring(64, L'n'), L"a.exe", L""}, L""},
        {{L"", L"game.exe", L""}, L"a profile needs a name"},
        {{std::wstring(65, L'n'), L"a.exe", L""}, L"a profile's name has at most 64 characters"},
        {{L"Bad\\Name", L"a.exe", L""}, L"a profile's name has no backslash and no control characters"},
        {{L"Tab\tName", L"a.exe", L""}, L"a profile's name has no backslash and no control characters"},
        {{L"Game", L"", L""}, L"the inclusion list holds no pattern: the profile would match no program"},
        {{L"Game", L";;", L""}, L"the inclusion list holds no pattern: the profile would match no program"},
        {{L"Game", L"game\x01.exe", L""}, L"a pattern list has no control characters"},
        {{L"Game", L"game.exe", L"x\n"}, L"a pattern list has no control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.profile.name));
        EXPECT_EQ(CheckProfile(c.profile), c.reason);
    }
}

TEST(ProfileSettings, ProfilesAreTriedInTheOrderOfTheirNamesLetterCaseAside)
{
    std::vector<ProfileSettings> profiles = {{L"game"}, {L"2 Encoder"}, {L"Browser"}, {L"1 Game"}, {L"encoder"}};
    SortProfilesByName(profiles);
    std::vector<std::wstring> names;
    for (const ProfileSettings& p : profiles)
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"1 Game", L"2 Encoder", L"Browser", L"encoder", L"game"}));
}

TEST(ProfileSettings, ValueNamesUnderProfilesAreSplitIntoProfileAndValue)
{
    struct Case {
        const wchar_t* name;
        bool split;
        const wchar_t* profile;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"Profiles\\Game\\ThreadCount", true, L"Game", L"ThreadCount"},
        {L"profiles\\My Game\\Inclusions", true, L"My Game", L"Inclusions"},
        // The last backslash ends the profile's name: the name is checked later.
        {L"Profiles\\Bad\\Name\\ThreadCount", true, L"Bad\\Name", L"ThreadCount"},
        {L"Profiles\\\\ThreadCount", true, L"", L"ThreadCount"},
        {L"Profiles\\Game", false, L"", L""},
        {L"Profiles\\", false, L"", L""},
        {L"ProfilesX\\Game\\ThreadCount", false, L"", L""},
        {L"ThreadCount", false, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        std::wstring profile, value;
        EXPECT_EQ(SplitProfileValueName(c.name, profile, value), c.split);
        if (c.split) {
            EXPECT_EQ(profile, c.profile);
            EXPECT_EQ(value, c.value);
        }
    }
    ASSERT_NE(FindProfileSetting(L"keepothersoff"), nullptr);
    EXPECT_EQ(FindProfileSetting(L"RefreshRate"), nullptr) << "a profile has no refresh rate of its own";
}

TEST(ProfileSettings, AbsentMaskAndCountAreTheMainOnesAndMasksAreFittedToTheMachine)
{
    EngineSettings stored;
    stored.prioritizedAffinity = 0x30;
    stored.profiles = {{L"Game", L"game.exe", L"", 0, 0, false}, {L"Encoder", L"enc.exe", L"", 0x1C, 2, false},
                       {L"Far", L"far.exe", L"", 0x300, 1, false}};
    const EngineSettings withDefaults = WithDefaults(stored, 8);
    EXPECT_EQ(withDefaults.profiles[0].prioritizedAffinity, 0x30u);
    EXPECT_EQ(withDefaults.profiles[0].threadCount, 4u);
    EXPECT_EQ(withDefaults.profiles[1].threadCount, 2u);
    const EngineSettings fitted = FittedToMachine(withDefaults, 0xF);
    EXPECT_EQ(fitted.profiles[1].prioritizedAffinity, 0xCu);
    // Naming none of the machine's processors, it stays as it is: the
    // engine leaves such a profile out and says so.
    EXPECT_EQ(fitted.profiles[2].prioritizedAffinity, 0x300u);
}

TEST(ProfileSettings, ChangesOfProfilesAreToldByProfileAndValue)
{
    EngineSettings before;
    before.profiles = {{L"Encoder", L"enc.exe", L"", 0xC, 1, false}, {L"Game", L"game.exe", L"", 0x3, 2, false}};
    EngineSettings after = before;
    EXPECT_EQ(SettingsChanges(before, after), L"");
    after.profiles.erase(after.profiles.begin());
    after.profiles[0].threadCount = 4;
    after.profiles[0].keepOthersOff = true;
    after.profiles.push_back({L"Zip", L"7z.exe", L"", 0, 0, false});
    EXPECT_EQ(SettingsChanges(before, after),
              L"profile Encoder removed, Profiles\\Game\\ThreadCount 2 -> 4, Profiles\\Game\\KeepOthersOff off -> on, "
              L"profile Zip added");
    // Registry names are one name in any letter case.
    after = before;
    after.profiles[1].name = L"GAME";
    EXPECT_EQ(SettingsChanges(before, after), L"");
}

} // namespace

// The profiles dialog's rules: the edit dialog's fields into a profile and
// back, what it refuses and why, and the list's texts on a simulated chip.
#include "tray/logic/profile_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sim/simulated_chips.h"

namespace {

constexpr std::uint64_t kSixteenProcessors = 0xFFFF;

TopologyResult MachineOf(const char* chip)
{
    const std::vector<std::uint8_t> buffer = SimulatedChipBuffer(chip);
    TopologyResult machine = ReadTopology(buffer.data(), buffer.size());
    EXPECT_TRUE(machine.ok) << chip;
    return machine;
}

TopologyResult UnknownMachine()
{
    TopologyResult machine;
    machine.error = L"the system gave no processor information";
    return machine;
}

ProfileFields GameFields()
{
    ProfileFields fields;
    fields.name = L"Game";
    fields.inclusions = L"game*.exe";
    return fields;
}

TEST(ProfileFields, BlankMaskAndCountStandForTheMainSettings)
{
    const ProfileFromFieldsResult result = ProfileFromFields(GameFields(), kSixteenProcessors, {});
    ASSERT_EQ(result.reason, L"");
    EXPECT_EQ(result.field, ProfileField::None);
    EXPECT_EQ(result.profile, (ProfileSettings{L"Game", L"game*.exe", L"", 0, 0, false}));
}

TEST(ProfileFields, AcceptedFieldsBecomeTheProfileAsTyped)
{
    struct Case {
        const wchar_t* affinity;
        const wchar_t* threadCount;
        std::uint64_t mask;
        std::uint32_t threads;
    };
    const Case cases[] = {
        {L"0000000000000003", L"4", 0x3, 4},
        {L"0xF0", L"1", 0xF0, 1},
        {L"ff00 and more", L"65535", 0xFF00, 65535},
        // Processors beyond this machine stay in the mask: the service uses
        // those it has.
        {L"18000", L"007", 0x18000, 7},
        {L"", L"12", 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.affinity)) + " " +
                     testing::PrintToString(std::wstring(c.threadCount)));
        ProfileFields fields = GameFields();
        fields.exclusions = L"  launcher.exe ; \u00fcber*.exe";
        fields.affinity = c.affinity;
        fields.threadCount = c.threadCount;
        fields.keepOthersOff = true;
        const ProfileFromFieldsResult result = ProfileFromFields(fields, kSixteenProcessors, {});
        ASSERT_EQ(result.reason, L"");
        EXPECT_EQ(result.profile, (ProfileSettings{L"Game", L"game*.exe", L"  launcher.exe ; \u00fcber*.exe", c.mask,
                                                   c.threads, true}));
    }
}

TEST(ProfileFields, RefusalsSayWhyAndWhere)
{
    const std::vector<ProfileSettings> stored = {{L"Encoder", L"enc.exe", L"", 0, 0, false},
                                                 {L"racer", L"old.exe", L"", 0, 0, false}};
    struct Case {
        ProfileFields fields;
        const wchar_t* reason;
        ProfileField field;
    };
    const auto with = [](auto change) {
        ProfileFields fields = GameFields();
        change(fields);
        return fields;
    };
    const wchar_t* const kNoMask =
        L"the CPU affinity must be a hexadecimal number of at most 16 digits, or blank for the main settings' "
        L"processors";
    const wchar_t* const kNoCount =
        L"the thread count must be a number from 1 to 65535, or blank for the main settings' count";
    const Case cases[] = {
        {with([](ProfileFields& f) { f.name.clear(); }), L"a profile needs a name", ProfileField::Name},
        {with([](ProfileFields& f) { f.name = L"Games\\Steam"; }),
         L"a profile's name has no backslash and no control characters", ProfileField::Name},
        {with([](ProfileFields& f) { f.name = std::wstring(65, L'x'); }), L"a profile's name has at most 64 characters",
         ProfileField::Name},
        {with([](ProfileFields& f) { f.name = L"RACER"; }), L"a profile named \"racer\" exists already",
         ProfileField::Name},
        {with([](ProfileFields& f) { f.inclusions.clear(); }),
         L"the inclusion list holds no pattern: the profile would match no program", ProfileField::Inclusions},
        {with([](ProfileFields& f) { f.inclusions = L";;"; }),
         L"the inclusion list holds no pattern: the profile would match no program", ProfileField::Inclusions},
        {with([](ProfileFields& f) { f.inclusions = L"game\t.exe"; }), L"a pattern list has no control characters",
         ProfileField::Inclusions},
        {with([](ProfileFields& f) { f.exclusions = L"a.exe\nb.exe"; }), L"a pattern list has no control characters",
         ProfileField::Exclusions},
        {with([](ProfileFields& f) { f.affinity = L"xyz"; }), kNoMask, ProfileField::Affinity},
        {with([](ProfileFields& f) { f.affinity = L"10000000000000000"; }), kNoMask, ProfileField::Affinity},
        {with([](ProfileFields& f) { f.affinity = L" "; }), kNoMask, ProfileField::Affinity},
        {with([](ProfileFields& f) { f.affinity = L"0"; }), L"the CPU affinity names no processor of this machine",
         ProfileField::Affinity},
        {with([](ProfileFields& f) { f.affinity = L"ffff0000"; }),
         L"the CPU affinity names no processor of this machine", ProfileField::Affinity},
        {with([](ProfileFields& f) { f.threadCount = L"0"; }), kNoCount, ProfileField::ThreadCount},
        {with([](ProfileFields& f) { f.threadCount = L"65536"; }), kNoCount, ProfileField::ThreadCount},
        {with([](ProfileFields& f) { f.threadCount = L"99999999999999999999"; }), kNoCount, ProfileField::ThreadCount},
        {with([](ProfileFields& f) { f.threadCount = L"four"; }), kNoCount, ProfileField::ThreadCount},
        {with([](ProfileFields& f) { f.threadCount = L"4 "; }), kNoCount, ProfileField::ThreadCount},
        {with([](ProfileFields& f) { f.threadCount = L"-4"; }), kNoCount, ProfileField::ThreadCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fields.name) + " " + testing::PrintToString(c.fields.inclusions) + " " +
                     testing::PrintToString(c.fields.affinity) + " " + testing::PrintToString(c.fields.threadCount));
        const ProfileFromFieldsResult result = ProfileFromFields(c.fields, kSixteenProcessors, stored);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.field, c.field);
    }
}

TEST(ProfileFields, StoredProfilesShowAsFieldsThatGiveThemBack)
{
    const ProfileSettings profiles[] = {
        {L"Game", L"game*.exe", L"launcher.exe", 0xFFFF, 8, true},
        {L"Encoder", L"enc.exe;x264*.exe", L"", 0, 0, false},
        {L"Emulator", L"emu.exe", L"", 0x8000000000000001ull, 0, false},
    };
    const ProfileFields expected[] = {
        {L"Game", L"game*.exe", L"launcher.exe", L"000000000000ffff", L"8", true},
        {L"Encoder", L"enc.exe;x264*.exe", L"", L"", L"", false},
        {L"Emulator", L"emu.exe", L"", L"8000000000000001", L"", false},
    };
    for (std::size_t i = 0; i < std::size(profiles); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(FieldsOfProfile(profiles[i]), expected[i]);
        const ProfileFromFieldsResult back = ProfileFromFields(expected[i], ~std::uint64_t{0}, {});
        EXPECT_EQ(back.reason, L"");
        EXPECT_EQ(back.profile, profiles[i]);
    }
}

TEST(ProfileRows, SayTheProcessorsInTheMachinesWords)
{
    const TopologyResult dualDie = MachineOf("dual-die, 96 MB stacked cache");
    const TopologyResult unknown = UnknownMachine();
    struct Case {
        ProfileSettings profile;
        const TopologyResult& machine;
        ProfileRow row;
    };
    const Case cases[] = {
        {{L"Game", L"game*.exe", L"launcher.exe", 0xFFFF, 8, true},
         dualDie,
         {L"Game", L"game*.exe (exclude: launcher.exe)",
          L"16 logical processors: 8 cores, both threads of each, all on the 96 MB cache", L"8", L"yes"}},
        {{L"Encoder", L"enc.exe", L"", 0, 0, false},
         dualDie,
         {L"Encoder", L"enc.exe", L"main settings' processors", L"main settings'", L"no"}},
        {{L"Far", L"far.exe", L"", 0xFF00000000ull, 2, false},
         dualDie,
         {L"Far", L"far.exe", L"no processor of this machine", L"2", L"no"}},
        {{L"Unknown", L"u.exe", L"", 0x3, 0, true},
         unknown,
         {L"Unknown", L"u.exe", L"0000000000000003", L"main settings'", L"yes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.profile.name));
        EXPECT_EQ(ProfileRowTexts(c.profile, c.machine), c.row);
    }
}

TEST(ProfileRows, MaskFieldWords)
{
    const TopologyResult dualDie = MachineOf("dual-die, 96 MB stacked cache");
    const TopologyResult unknown = UnknownMachine();
    struct Case {
        const wchar_t* field;
        const TopologyResult& machine;
        const wchar_t* words;
    };
    const Case cases[] = {
        {L"", dualDie, L"Blank: the main settings' processors."},
        {L"xyz", dualDie, L"This is not a hexadecimal mask."},
        {L"ff00000000", dualDie, L"This mask names no processor of this machine."},
        {L"ffff", dualDie,
         L"The prioritized processors are 16 logical processors: 8 cores, both threads of each, all on the 96 MB "
         L"cache."},
        {L"3", unknown,
         L"The prioritized processors cannot be described: the system gave no processor information."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.field)));
        EXPECT_EQ(ProfileMaskWords(c.field, c.machine), c.words);
    }
}

} // namespace

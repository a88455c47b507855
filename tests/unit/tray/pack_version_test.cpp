#include <gtest/gtest.h>

#include "common/product.h"
#include "tray/logic/pack_version.h"

namespace {

struct PackCase {
    const wchar_t* text;
    std::uint32_t packed;
    bool offered; // newer than the running version
};

TEST(PackVersionTest, PacksAndComparesAsTheUpdateCheckDoes)
{
    const PackCase cases[] = {
        {L"0.0.6.8", 0x00000608, false},
        {L"0.0.7.0", 0x00000700, true},
        {L"0.0.6.10", 0x0000060A, true},
        {L"0.0.6.256", 0x00000700, true},  // 256 spills into the third part
        {L"0.0.5.256", 0x00000500, false}, // ... whose bit is already set
        {L"1.0", 0, false},                // shorter than 7 characters
        {L"1.2abcde", 0x01020000, true},   // missing parts count as 0
        {nullptr, 0, false},
        {L"0.0.7.0\r\n", 0x00000700, true}, // what follows the version is ignored
        {L"<html><body>404", 0, false},     // not a number at all
        {L"255.255.255.255", 0xFFFFFFFF, true},
        {L" 1.2.3.4", 0x01020304, true}, // blanks before a number are skipped
        {L"1. 2. 3. 4", 0x01020304, true},
        {L"1 .2.3.4", 0x01000000, true},  // ... but not before a dot
        {L"+0.0.6.9", 0x00000609, true},
        {L"99999999999.0.0.0", 0xFF000000, true}, // too large for 32 bits: wraps, never undefined
        {L"0.0.6.-1", 0xFFFFFFFF, true},          // a sign, as scanf reads it
    };
    const std::uint32_t running = PackVersion(APP_VERSION);
    ASSERT_EQ(running, 0x00000608u);
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : L"(null)");
        EXPECT_EQ(PackVersion(c.text), c.packed);
        EXPECT_EQ(PackVersion(c.text) > running, c.offered);
    }
}

} // namespace

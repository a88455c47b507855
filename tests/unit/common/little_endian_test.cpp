// The byte order of every stored and sent record: lowest byte first, only
// the bytes asked for, and back to the same value.
#include <gtest/gtest.h>

#include "common/little_endian.h"

TEST(LittleEndianTest, LowestByteFirstAndBackAgain)
{
    struct Case {
        std::uint64_t value;
        std::size_t count;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {0x0201, 2, {0x01, 0x02}},
        {0x04030201, 4, {0x01, 0x02, 0x03, 0x04}},
        {0x0807060504030201, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {0xFFFFFFFFFFFFFFFF, 8, std::vector<std::uint8_t>(8, 0xFF)},
        {0xAABBCCDD11223344, 4, {0x44, 0x33, 0x22, 0x11}}, // only the low bytes
        {0, 4, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::uint8_t> out{0xEE};
        AppendLittleEndian(out, c.value, c.count);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end()), c.bytes);
        EXPECT_EQ(out.front(), 0xEE); // what was there stays
        const std::uint64_t low = c.count == 8 ? c.value : c.value & ((std::uint64_t{1} << (8 * c.count)) - 1);
        EXPECT_EQ(ReadLittleEndian(c.bytes.data(), c.count), low);

        std::vector<std::uint8_t> stored(c.count + 2, 0x77);
        StoreLittleEndian(stored.data() + 1, c.value, c.count);
        EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 1, stored.end() - 1), c.bytes);
        EXPECT_EQ(stored.front(), 0x77);
        EXPECT_EQ(stored.back(), 0x77);
    }
}

// The ranking's head selection against std::partial_sort: the same head in
// the same order, the others all kept, and the largest key behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/head_select.h"

namespace {

struct Entry {
    std::uint64_t key;
    int payload; // moves with its key
};

std::uint64_t KeyOf(const Entry& entry) { return entry.key; }

} // namespace

TEST(HeadSelect, SortsTheHeadAsPartialSortAndFindsTheLargestBehind)
{
    // Sizes around the four-at-a-time steps, heads of none, one, some and
    // all; keys ascending (every entry beats the head's top), descending
    // (none does), random, and with repeats.
    struct Order {
        const char* name;
        std::function<std::uint64_t(std::uint32_t i, std::uint32_t random)> key;
    };
    const std::vector<Order> orders = {
        {"ascending", [](std::uint32_t i, std::uint32_t) { return std::uint64_t{i} << 32 | 7; }},
        {"descending", [](std::uint32_t i, std::uint32_t) { return ~std::uint64_t{i}; }},
        {"random", [](std::uint32_t, std::uint32_t random) { return std::uint64_t{random} << 20 | random; }},
        {"repeats", [](std::uint32_t, std::uint32_t random) { return std::uint64_t{random % 5}; }},
    };
    std::uint32_t seed = 4711;
    for (const Order& order : orders) {
        for (const std::size_t size : {0, 1, 3, 4, 5, 8, 17, 100, 1000}) {
            for (const std::size_t wanted : {std::size_t{0}, std::size_t{1}, std::size_t{16}, size}) {
                const std::size_t head = std::min(wanted, size);
                SCOPED_TRACE(::testing::Message() << order.name << ", " << size << " entries, head " << head);
                std::vector<Entry> entries;
                for (std::uint32_t i = 0; i < size; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    entries.push_back({order.key(i, seed >> 8), static_cast<int>(i)});
                }
                const std::vector<Entry> original = entries;
                std::vector<Entry> expected = entries;
                const auto larger = [](const Entry& a, const Entry& b) { return a.key > b.key; };
                std::partial_sort(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(head), expected.end(),
                                  larger);
                std::uint64_t largestBehind = 0;
                for (std::size_t i = head; i < size; ++i)
                    largestBehind = std::max(largestBehind, expected[i].key);

                const std::uint64_t behind =
                    SortHead(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(head), entries.end(), KeyOf);

                EXPECT_EQ(behind, largestBehind);
                for (std::size_t i = 0; i < head; ++i)
                    ASSERT_EQ(entries[i].key, expected[i].key) << "place " << i;
                // Every entry is still there once, with its own key.
                std::vector<bool> seen(size, false);
                for (const Entry& entry : entries) {
                    const auto i = static_cast<std::size_t>(entry.payload);
                    ASSERT_FALSE(seen[i]) << "entry " << i << " twice";
                    seen[i] = true;
                    EXPECT_EQ(entry.key, original[i].key) << "entry " << i;
                }
            }
        }
    }
}

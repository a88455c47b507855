// The thread history's index of ids, against a plain map, through growth
// and through erasures in the middle of runs of colliding ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/thread_id_index.h"

namespace {

void ExpectSame(const CThreadIdIndex& index, const std::map<std::uint32_t, std::uint32_t>& reference,
                const std::vector<std::uint32_t>& ids)
{
    ASSERT_EQ(index.size(), reference.size());
    for (std::uint32_t id : ids) {
        const auto it = reference.find(id);
        const std::optional<std::uint32_t> expected =
            it == reference.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
        ASSERT_EQ(index.Find(id), expected) << "id " << id;
    }
}

} // namespace

TEST(ThreadIdIndex, InsertsAndErasesAsAPlainMapDoes)
{
    // Ids as Windows gives them (multiples of 4, the id 0 among them),
    // widely spread ones and consecutive ones; about half of a table's
    // entries away from their homes, so that erasures move runs.
    struct Case {
        const char* name;
        std::uint32_t base, step;
    };
    for (const Case& c : {Case{"multiples of 4", 0, 4}, Case{"spread", 8, 1u << 22}, Case{"consecutive", 1, 1}}) {
        SCOPED_TRACE(c.name);
        CThreadIdIndex index;
        std::map<std::uint32_t, std::uint32_t> reference;
        std::vector<std::uint32_t> ids;
        for (std::uint32_t i = 0; i < 300; ++i)
            ids.push_back(c.base + i * c.step);
        std::uint32_t seed = 99;
        const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        for (int round = 0; round < 4000; ++round) {
            const std::uint32_t id = ids[next() % ids.size()];
            if (reference.contains(id)) {
                index.Erase(id);
                reference.erase(id);
            } else {
                const std::uint32_t place = next() % 100000;
                index.Insert(id, place);
                reference[id] = place;
            }
            if (round % 97 == 0)
                ExpectSame(index, reference, ids);
        }
        ExpectSame(index, reference, ids);
        // Emptied, then filled again: nothing of the old entries is found.
        for (const auto& [id, place] : std::map(reference)) {
            index.Erase(id);
            reference.erase(id);
        }
        ExpectSame(index, reference, ids);
        index.Insert(ids[5], 7);
        reference[ids[5]] = 7;
        ExpectSame(index, reference, ids);
    }
}

TEST(ThreadIdIndex, ErasingAnIdThatIsNotThereChangesNothing)
{
    CThreadIdIndex index;
    index.Erase(4);
    index.Insert(4, 0);
    index.Insert(8, 1);
    index.Erase(12);
    EXPECT_EQ(index.size(), 2u);
    EXPECT_EQ(index.Find(4), 0u);
    EXPECT_EQ(index.Find(8), 1u);
    EXPECT_EQ(index.Find(12), std::nullopt);
}

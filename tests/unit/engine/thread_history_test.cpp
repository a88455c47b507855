// The per-thread readings kept from one pass to the next, whatever order the
// snapshots list the threads in.
#include <gtest/gtest.h>

#include <vector>

#include "engine/thread_history.h"

namespace {

ThreadTimes Reading(std::uint64_t user) { return {7, 0, 0, user}; }

// Each id's process is id * 10 and its creation time 7.
PinnedThread Pinned(std::uint32_t id) { return {id * 10, id, 7}; }

// One pass over the ids; gives, per id, the previous reading's user time or
// -1 when there was none, and -2 for a repeat within the pass.
std::vector<long long> Pass(CThreadHistory& history, const std::vector<std::uint32_t>& ids, std::uint64_t user)
{
    std::vector<long long> seen;
    history.BeginPass();
    for (std::uint32_t id : ids) {
        const auto stored = history.Store(id, id * 10, Reading(user + id));
        seen.push_back(stored.repeated ? -2 : stored.hasPrevious ? static_cast<long long>(stored.previous.UserTime) : -1);
    }
    history.EndPass();
    return seen;
}

} // namespace

TEST(ThreadHistory, FindsReadingsInAnyOrderAndForgetsUnsampledThreads)
{
    CThreadHistory history;
    EXPECT_EQ(Pass(history, {1, 2, 3, 4}, 100), (std::vector<long long>{-1, -1, -1, -1}));
    EXPECT_EQ(Pass(history, {1, 2, 3, 4}, 200), (std::vector<long long>{101, 102, 103, 104}));
    // Reordered, one new, one missing.
    EXPECT_EQ(Pass(history, {4, 2, 9, 1}, 300), (std::vector<long long>{204, 202, -1, 201}));
    EXPECT_EQ(history.size(), 4u);
    // Each slot names its thread as the pin journal keeps it.
    for (std::uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(history.PinnedAt(slot), Pinned(std::vector<std::uint32_t>{4, 2, 9, 1}[slot])) << slot;
    // 3 was not sampled in the last pass: its reading is gone.
    EXPECT_EQ(Pass(history, {3, 9, 1, 2, 4}, 400), (std::vector<long long>{-1, 309, 301, 302, 304}));
    EXPECT_EQ(Pass(history, {3, 9, 1, 2, 4}, 500), (std::vector<long long>{403, 409, 401, 402, 404}));
    EXPECT_EQ(Pass(history, {}, 600), (std::vector<long long>{}));
    EXPECT_EQ(history.size(), 0u);
    EXPECT_EQ(Pass(history, {3}, 700), (std::vector<long long>{-1}));
}

TEST(ThreadHistory, AnIdListedTwiceInOnePassReplacesItsOwnReading)
{
    CThreadHistory history;
    history.BeginPass();
    EXPECT_FALSE(history.Store(5, 0, Reading(10)).hasPrevious);
    auto second = history.Store(5, 0, Reading(20)); // new id, listed again
    EXPECT_TRUE(second.repeated);
    EXPECT_EQ(second.previous.UserTime, 10u);
    EXPECT_EQ(second.slot, 0u);
    history.Store(6, 0, Reading(30));
    history.EndPass();
    EXPECT_EQ(history.size(), 2u);

    history.BeginPass();
    auto first = history.Store(5, 0, Reading(40));
    EXPECT_FALSE(first.repeated);
    EXPECT_EQ(first.previous.UserTime, 20u);
    auto again = history.Store(5, 0, Reading(50)); // known id, listed again
    EXPECT_TRUE(again.repeated);
    EXPECT_EQ(again.previous.UserTime, 40u);
    EXPECT_EQ(again.slot, first.slot);
    history.EndPass();
    EXPECT_EQ(history.size(), 1u);
}

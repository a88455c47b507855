// The per-thread readings kept from one pass to the next, whatever order the
// snapshots list the threads in.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/thread_history.h"

namespace {

ThreadTimes Reading(std::uint64_t user) { return {7, 0, 0, user}; }

// Each id's process is id * 10 and its creation time 7.
PinnedThread Pinned(std::uint32_t id) { return {id * 10, id, 7}; }

// One pass over the ids; gives, per id, the previous reading's user time or
// -1 when there was none, and -2 for a repeat within the pass; and in
// `places`, when given, where each id's record lies.
std::vector<long long> Pass(CThreadHistory& history, const std::vector<std::uint32_t>& ids, std::uint64_t user,
                            std::vector<std::uint32_t>* places = nullptr)
{
    std::vector<long long> seen;
    history.BeginPass();
    for (std::uint32_t id : ids) {
        const auto stored = history.Store(id, id * 10, Reading(user + id));
        if (places)
            places->push_back(stored.place);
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
    std::vector<std::uint32_t> places;
    EXPECT_EQ(Pass(history, {4, 2, 9, 1}, 300, &places), (std::vector<long long>{204, 202, -1, 201}));
    EXPECT_EQ(history.size(), 4u);
    // Each record names its thread as the pin journal keeps it.
    for (std::size_t i = 0; i < places.size(); ++i)
        EXPECT_EQ(history.PinnedAt(places[i]), Pinned(std::vector<std::uint32_t>{4, 2, 9, 1}[i])) << i;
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

namespace {

// Passes as a busy machine gives them: threads end and start, a few move,
// sometimes one is listed twice; each pass's readings must be those a plain
// map of the last pass would give. With `reuseIds`, a starting thread takes
// the id of one that ended a few passes before (the records of ended threads
// are taken again by new ones). With `inRuns`, the pass hands the threads to
// StoreAll in runs of a few, as processes list them, instead of to Store one
// by one.
void ChurnAgainstAPlainMap(bool reuseIds, bool inRuns)
{
    CThreadHistory history;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 1; id <= 300; ++id)
        ids.push_back(id * 4);
    std::map<std::uint32_t, std::uint64_t> last; // id -> user time of the last pass
    std::vector<std::uint32_t> ended; // oldest first
    std::uint32_t seed = 7, nextId = 10000;
    const auto random = [&](std::uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (std::uint64_t pass = 1; pass <= 60; ++pass) {
        for (int i = 0; i < 5; ++i) {
            const auto gone = ids.begin() + random(static_cast<std::uint32_t>(ids.size()));
            ended.push_back(*gone);
            ids.erase(gone);
        }
        for (int i = 0; i < 5; ++i) {
            std::uint32_t id = nextId += 4;
            if (reuseIds && ended.size() > 10) {
                id = ended.front();
                ended.erase(ended.begin());
            }
            ids.insert(ids.begin() + random(static_cast<std::uint32_t>(ids.size()) + 1), id);
        }
        if (pass % 7 == 0)
            std::swap(ids[random(static_cast<std::uint32_t>(ids.size()))], ids[0]);
        std::vector<std::uint32_t> listed = ids;
        if (pass % 5 == 0)
            listed.insert(listed.begin() + random(static_cast<std::uint32_t>(listed.size())), ids[3]);

        std::map<std::uint32_t, std::uint64_t> now;
        const auto userTime = [&](std::uint32_t id) { return pass * 100000 + id + (now.contains(id) ? 1 : 0); };
        const auto check = [&](std::uint32_t id, std::uint64_t user, const CThreadHistory::Stored& stored) {
            const auto before = now.contains(id) ? now.find(id) : last.find(id);
            const bool known = now.contains(id) || before != last.end();
            ASSERT_EQ(stored.hasPrevious, known) << "pass " << pass << " id " << id;
            if (known) {
                ASSERT_EQ(stored.previous.UserTime, before->second) << "pass " << pass << " id " << id;
            }
            ASSERT_EQ(stored.repeated, now.contains(id));
            now[id] = user;
        };
        history.BeginPass();
        for (std::size_t i = 0; i < listed.size();) {
            if (!inRuns) {
                const std::uint64_t user = userTime(listed[i]);
                check(listed[i], user, history.Store(listed[i], listed[i] * 10, Reading(user)));
                ++i;
                continue;
            }
            // A run of 0 to 6 threads; each one's time is fixed before the
            // run, as a snapshot's are (an id listed twice in one run gets
            // the same time twice).
            const std::size_t length = std::min<std::size_t>(random(7), listed.size() - i);
            std::vector<SystemThread> run;
            std::vector<std::uint64_t> users;
            for (std::size_t k = 0; k < length; ++k) {
                users.push_back(userTime(listed[i + k]));
                run.push_back({listed[i + k], listed[i + k] * 10, Reading(users.back())});
            }
            std::size_t k = 0;
            history.StoreAll(run, [&](const SystemThread& thread, const CThreadHistory::Stored& stored) {
                ASSERT_EQ(thread.threadId, run[k].threadId);
                check(thread.threadId, users[k++], stored);
            });
            ASSERT_EQ(k, length);
            i += length;
        }
        history.EndPass();
        ASSERT_EQ(history.size(), now.size());
        last = std::move(now);
    }
}

} // namespace

TEST(ThreadHistory, ChurnFromPassToPassMatchesAPlainMapOfTheLastPass) { ChurnAgainstAPlainMap(false, false); }

TEST(ThreadHistory, ChurnWithIdsOfEndedThreadsTakenAgainMatchesAPlainMap) { ChurnAgainstAPlainMap(true, false); }

TEST(ThreadHistory, ChurnStoredInRunsMatchesAPlainMap)
{
    ChurnAgainstAPlainMap(false, true);
    ChurnAgainstAPlainMap(true, true);
}

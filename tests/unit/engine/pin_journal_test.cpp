// The record of pinned threads: written before the pins and only when the
// set changes, emptied at the release, and replayed so that a later start
// undoes what a killed run left pinned without touching a reused id.
#include <algorithm>
#include <functional>

#include "engine/pin_journal.h"
#include "tests/unit/engine/engine_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;
using Pins = std::vector<PinnedThread>;

class CRecordingJournal final : public IPinJournal {
public:
    bool Save(std::span<const PinnedThread> threads) override
    {
        saves.emplace_back(threads.begin(), threads.end());
        if (onSave)
            onSave(saves.back());
        return !fail;
    }
    std::vector<Pins> saves;
    std::function<void(const Pins&)> onSave;
    bool fail = false;
};

class PinJournalTest : public EngineTest {
protected:
    std::uint64_t CreationOf(std::uint32_t tid)
    {
        COsHandle thread(sim, sim.OpenThread(kThreadQueryInformation, tid));
        ThreadTimes times;
        EXPECT_TRUE(sim.GetThreadTimes(thread.get(), times));
        return times.CreationTime;
    }
    PinnedThread Pin(std::uint32_t pid, std::uint32_t tid) { return {pid, tid, CreationOf(tid)}; }
    // As the engine journals it: the full mask of the machine before the pin,
    // the fixture's mask of processor 0 given.
    PinnedThread Pinned(std::uint32_t pid, std::uint32_t tid) { return {pid, tid, CreationOf(tid), 0xF, 0x1}; }

    CRecordingJournal journal;
};

} // namespace

TEST_F(PinJournalTest, WrittenBeforeThePinsOnlyWhenTheSetChangesAndEmptiedAtTheStop)
{
    AddProcess(100, L"game.exe", {5000, 4000, 3000});
    Make({}).SetPinJournal(&journal);
    // At each write, none of the threads it adds may be pinned yet.
    journal.onSave = [&](const Pins& pins) {
        const Pins before = journal.saves.size() > 1 ? journal.saves[journal.saves.size() - 2] : Pins{};
        for (const PinnedThread& p : pins) {
            if (std::find(before.begin(), before.end(), p) == before.end()) {
                EXPECT_EQ(sim.ThreadMask(p.threadId), 0xFu) << p.threadId;
            }
        }
    };
    const Pins first{Pinned(100, 101), Pinned(100, 102)};
    const Pins second{Pinned(100, 101), Pinned(100, 103)};
    betweenCycles = [&](int cycle) {
        if (cycle == 3) {
            sim.SetLoad(102, 0);
            sim.SetLoad(103, 9000);
        }
    };
    ASSERT_TRUE(RunCycles(5));
    EXPECT_EQ(journal.saves, (std::vector<Pins>{first, second, {}}));
    EXPECT_EQ(sim.ThreadMask(103), 0xFu);
}

TEST_F(PinJournalTest, JournalThatCannotBeWrittenIsReportedOnceAndPinningGoesOn)
{
    AddProcess(100, L"game.exe", {5000, 4000, 3000});
    journal.fail = true;
    Make({}).SetPinJournal(&journal);
    std::uint64_t pinnedMask = 0;
    betweenCycles = [&](int cycle) {
        if (cycle == 3)
            pinnedMask = sim.ThreadMask(101);
    };
    ASSERT_TRUE(RunCycles(4));
    EXPECT_EQ(pinnedMask, 0x1u);
    EXPECT_EQ(Matching(L" ! WARNING: Could not record"),
              Lines{L" ! WARNING: Could not record the pinned threads; if this service is killed they stay pinned "
                    L"until they end"});
}

TEST_F(PinJournalTest, RestoreGivesTheFullMaskOnlyToTheThreadsThatWerePinned)
{
    AddProcess(200, L"game.exe", {0, 0, 0, 0});
    const Pins journaled{Pin(200, 201), Pin(200, 202), Pin(200, 203), {999, 204, CreationOf(204)}};
    for (std::uint32_t tid : {201u, 203u, 204u})
        sim.SetThreadMask(tid, 0x1);
    sim.EndThread(202);
    // 203 ended and its id went to a new thread, which the user pinned.
    sim.SetClock(sim.Now() + 1);
    sim.AddThread(200, 203);
    sim.SetThreadMask(203, 0x2);
    const int handles = sim.OpenHandles();

    EXPECT_EQ(RestorePinnedThreads(sim, journaled, 0), 1u);
    EXPECT_EQ(sim.ThreadMask(201), 0xFu);
    EXPECT_EQ(sim.ThreadMask(203), 0x2u);
    EXPECT_EQ(sim.ThreadMask(204), 0x1u); // journaled under another process
    EXPECT_EQ(lines, (Lines{
                         L" Journaled thread 203 of process 200 was replaced or cannot be changed, skipped",
                         L" Journaled thread 202 of process 200 no longer exists, skipped",
                         L" Journaled thread 204 of process 999 no longer exists, skipped",
                         L" Restored 1 of 4 threads left pinned by an earlier run to the masks they had before",
                     }));
    EXPECT_EQ(sim.OpenHandles(), handles);
}

TEST_F(PinJournalTest, RestoreWithoutASnapshotSaysSoAndAnEmptyJournalSaysNothing)
{
    AddProcess(200, L"game.exe", {0});
    EXPECT_EQ(RestorePinnedThreads(sim, Pins{}, 0), 0u);
    EXPECT_TRUE(lines.empty());
    sim.failSnapshot = true;
    EXPECT_EQ(RestorePinnedThreads(sim, Pins{Pin(200, 201)}, 0), 0u);
    EXPECT_EQ(lines, Lines{L" ! WARNING: No thread snapshot: 1 journaled threads could not be restored"});
    // Handed back whole, to be tried again at the next start.
    Pins unhandled;
    EXPECT_EQ(RestorePinnedThreads(sim, Pins{Pin(200, 201)}, 0, nullptr, &unhandled), 0u);
    EXPECT_EQ(unhandled, Pins{Pin(200, 201)});
}

TEST(PinJournalFormat, LittleEndianRecordsInBothFormsAndATruncatedTailIsReported)
{
    const Pins pins{{0x04030201, 0x08070605, 0x100F0E0D0C0B0A09, 0x1817161514131211, 0x201F1E1D1C1B1A19},
                    {7, 8, 9, 0xF0, 0x1}};
    struct Case {
        PinJournalForm form;
        std::size_t recordSize;
        Pins read; // what a journal of this form gives back
    };
    const Pins threadsOnly{{pins[0].processId, pins[0].threadId, pins[0].creationTime},
                           {pins[1].processId, pins[1].threadId, pins[1].creationTime}};
    for (const Case& c : {Case{PinJournalForm::Threads, 16, threadsOnly}, Case{PinJournalForm::ThreadsAndMasks, 32, pins}}) {
        SCOPED_TRACE(c.recordSize);
        ASSERT_EQ(PinRecordSize(c.form), c.recordSize);
        std::vector<std::uint8_t> bytes = EncodePinJournal(pins, c.form);
        ASSERT_EQ(bytes.size(), 2 * c.recordSize);
        for (std::uint8_t i = 0; i < c.recordSize; ++i)
            EXPECT_EQ(bytes[i], i + 1);
        std::size_t trailing = 99;
        EXPECT_EQ(DecodePinJournal(bytes, c.form, trailing), c.read);
        EXPECT_EQ(trailing, 0u);

        bytes.resize(bytes.size() + 5, 0xEE);
        EXPECT_EQ(DecodePinJournal(bytes, c.form, trailing), c.read);
        EXPECT_EQ(trailing, 5u);
        bytes.resize(11);
        EXPECT_TRUE(DecodePinJournal(bytes, c.form, trailing).empty());
        EXPECT_EQ(trailing, 11u);
    }
    // The newer form is what the engine writes.
    EXPECT_EQ(EncodePinJournal(pins).size(), 64u);
}

TEST(PinJournalFormat, TheMaskGivenBackIsTheEarlierOneWhenItNamesAnActiveProcessor)
{
    struct Case {
        std::uint64_t earlier, expected;
    };
    for (const Case& c : {Case{0x6, 0x6}, Case{0, 0xF}, Case{0xF, 0xF}, Case{0x30, 0xF}, Case{0x12, 0x2}}) {
        SCOPED_TRACE(c.earlier);
        EXPECT_EQ(MaskToGiveBack({1, 2, 3, c.earlier, 0x1}, 0xF), c.expected);
    }
}

TEST_F(PinJournalTest, ReplayGivesBackTheEarlierMaskAndLeavesAMaskItsProgramSetSince)
{
    AddProcess(200, L"game.exe", {0, 0, 0, 0});
    // 201 had processors 1 and 2 before the pin; 202 had them all; 203's
    // program set processor 3 since; 204 comes from a journal of the older
    // form, without masks.
    PinnedThread own = Pin(200, 201), full = Pin(200, 202), changed = Pin(200, 203), old = Pin(200, 204);
    own.earlierMask = 0x6, own.givenMask = 0x1;
    full.earlierMask = 0xF, full.givenMask = 0x1;
    changed.earlierMask = 0xF, changed.givenMask = 0x1;
    for (std::uint32_t tid : {201u, 202u, 204u})
        sim.SetThreadMask(tid, 0x1);
    sim.SetThreadMask(203, 0x8);

    EXPECT_EQ(RestorePinnedThreads(sim, Pins{own, full, changed, old}, 0), 3u);
    EXPECT_EQ(sim.ThreadMask(201), 0x6u);
    EXPECT_EQ(sim.ThreadMask(202), 0xFu);
    EXPECT_EQ(sim.ThreadMask(203), 0x8u);
    EXPECT_EQ(sim.ThreadMask(204), 0xFu);
    EXPECT_EQ(lines, (Lines{
                         L" Journaled thread 203 of process 200 carries a mask its program set since, left as it is",
                         L" Restored 3 of 4 threads left pinned by an earlier run to the masks they had before",
                     }));

    // A mask that cannot be read is taken as still the one given.
    lines.clear();
    sim.SetThreadMask(201, 0x1);
    sim.SetThreadFaults(201, {.readAffinity = true});
    EXPECT_EQ(RestorePinnedThreads(sim, Pins{own}, 0), 1u);
    EXPECT_EQ(sim.ThreadMask(201), 0x6u);
}

TEST_F(PinJournalTest, SkippedThreadsBeyondTheFirstFewAreCountedInOneLine)
{
    // 201 was pinned; 202 to 212 are journaled with another creation time
    // (their ids went to new threads); 1000 to 1019 are gone.
    AddProcess(200, L"game.exe", std::vector<std::uint32_t>(12, 0));
    Pins journaled{Pin(200, 201)};
    for (std::uint32_t tid = 202; tid <= 212; ++tid)
        journaled.push_back({200, tid, CreationOf(tid) + 1});
    for (std::uint32_t tid = 1000; tid < 1020; ++tid)
        journaled.push_back({200, tid, 5});
    sim.SetThreadMask(201, 0x1);

    EXPECT_EQ(RestorePinnedThreads(sim, journaled, 0), 1u);
    Lines expected;
    for (std::uint32_t tid = 202; tid < 202 + kSkippedLinesShown; ++tid)
        expected.push_back(L" Journaled thread " + std::to_wstring(tid) +
                           L" of process 200 was replaced or cannot be changed, skipped");
    expected.push_back(L" 23 more journaled threads skipped: 20 no longer exist, 3 were replaced or cannot be changed, "
                       L"0 carry a mask their program set");
    expected.push_back(L" Restored 1 of 32 threads left pinned by an earlier run to the masks they had before");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(sim.ThreadMask(201), 0xFu);
}

TEST_F(PinJournalTest, StopDuringTheReplayEndsItAndHandsBackWhatItDidNotReach)
{
    AddProcess(200, L"game.exe", {0, 0, 0, 0});
    const Pins journaled{Pin(200, 201), Pin(200, 202), Pin(200, 203), Pin(200, 204), {200, 999, 1}};
    for (std::uint32_t tid = 201; tid <= 204; ++tid)
        sim.SetThreadMask(tid, 0x1);
    const OsHandle replayStop = sim.CreateEventObject(true, false);
    const int handles = sim.OpenHandles();
    // The stop comes while the second thread gets its mask back.
    int restores = 0;
    sim.onThreadSet = [&](std::uint32_t, std::uint64_t) {
        if (++restores == 2)
            sim.SetEvent(replayStop);
    };
    Pins unhandled{{1, 1, 1}};
    EXPECT_EQ(RestorePinnedThreads(sim, journaled, 0, replayStop, &unhandled), 2u);
    EXPECT_EQ(unhandled, (Pins{Pin(200, 203), Pin(200, 204), {200, 999, 1}}));
    EXPECT_EQ(sim.ThreadMask(202), 0xFu);
    EXPECT_EQ(sim.ThreadMask(203), 0x1u);
    EXPECT_EQ(lines, Lines{L" Replay stopped by the service's stop: 2 of 5 threads left pinned by an earlier run "
                           L"restored, 3 not reached"});
    EXPECT_EQ(sim.OpenHandles(), handles);

    // A stop that came before the replay: nothing changes, all is handed back.
    lines.clear();
    EXPECT_EQ(RestorePinnedThreads(sim, journaled, 0, replayStop, &unhandled), 0u);
    EXPECT_EQ(unhandled, journaled);
    EXPECT_EQ(sim.ThreadMask(203), 0x1u);
    EXPECT_EQ(lines, Lines{L" Replay stopped by the service's stop: 0 of 5 threads left pinned by an earlier run "
                           L"restored, 5 not reached"});

    // Without the stop the replay ends by itself and hands back nothing.
    sim.ResetEvent(replayStop);
    EXPECT_EQ(RestorePinnedThreads(sim, journaled, 0, replayStop, &unhandled), 4u);
    EXPECT_TRUE(unhandled.empty());
    EXPECT_EQ(sim.ThreadMask(204), 0xFu);
    sim.CloseHandle(replayStop);
}

#pragma once
// The record of pinned threads that lets a later start undo what a service
// process left behind when it was killed or crashed: written before any
// thread is pinned, emptied when the threads are released.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/diag.h"
#include "engine/engine_os.h"

// One pinned thread. The creation time tells it from a later thread that was
// given the same id. The masks let a release give back what the thread had
// and leave a mask its program set since; 0 is "not known".
struct PinnedThread {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t earlierMask = 0; // the thread's mask before its first pin
    std::uint64_t givenMask = 0;   // the mask the pin gave it
    // The processor groups of the two masks (0 on a machine of one group).
    std::uint16_t earlierGroup = 0;
    std::uint16_t givenGroup = 0;
    bool operator==(const PinnedThread&) const = default;
};

class IPinJournal {
public:
    virtual ~IPinJournal() = default;
    // Replaces the whole record; false when it could not be stored.
    virtual bool Save(std::span<const PinnedThread> threads) = 0;
};

// The stored forms, little-endian: process id, thread id and creation time
// (16 bytes a thread), then the earlier and the given mask (32 bytes), then
// the groups of those two masks, 2 bytes each (36 bytes, written only when a
// thread is pinned outside group 0). The first is what earlier versions
// wrote; its threads get the full mask back.
enum class PinJournalForm { Threads, ThreadsAndMasks, ThreadsMasksAndGroups };
std::size_t PinRecordSize(PinJournalForm form);
// The most threads a journal holds: 1 MiB of records. The engine pins no more
// threads than its thread count, and never more than run at once on a
// machine; a set larger than this is not recorded (the engine then says it
// could not record it), and a stored journal larger than this is not read.
inline constexpr std::size_t kMaxJournaledThreads = 65536;
std::vector<std::uint8_t> EncodePinJournal(std::span<const PinnedThread> threads,
                                           PinJournalForm form = PinJournalForm::ThreadsAndMasks);
// Every whole record; `trailing` is the number of bytes after the last one.
std::vector<PinnedThread> DecodePinJournal(std::span<const std::uint8_t> bytes, PinJournalForm form,
                                           std::size_t& trailing);

// The form that keeps everything these threads need: groups only when one of
// them is outside group 0.
PinJournalForm FormFor(std::span<const PinnedThread> threads);

// The mask a release gives back: the one from before the pin when it is
// known and names an active processor, otherwise the full active mask.
std::uint64_t MaskToGiveBack(const PinnedThread& pinned, std::uint64_t activeMask);

// The same on a machine of these groups: the group the thread was in before
// (group 0 when the machine lacks it) and the mask to give back there.
GroupAffinity AffinityToGiveBack(const PinnedThread& pinned, const std::vector<std::uint64_t>& groupMasks);

// Skipped entries named one a line before the rest are only counted.
inline constexpr std::uint32_t kSkippedLinesShown = 8;

// Gives every recorded thread that still exists (same process, same creation
// time) and still carries the mask it was given the mask it had before
// (MaskToGiveBack), and says on `target` what it skipped (the
// first few by name, the rest in one line) and how many it restored. Returns
// that number. A signalled `stopEvent` ends the replay between two threads.
// `unhandled` (when given) receives the recorded threads it did not get to,
// for a stop or for want of a snapshot; it is emptied otherwise.
std::uint32_t RestorePinnedThreads(IEngineOs& os, std::span<const PinnedThread> threads, LogTarget target,
                                   OsHandle stopEvent = nullptr, std::vector<PinnedThread>* unhandled = nullptr);

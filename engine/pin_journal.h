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
// given the same id.
struct PinnedThread {
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
    std::uint64_t creationTime = 0;
    bool operator==(const PinnedThread&) const = default;
};

class IPinJournal {
public:
    virtual ~IPinJournal() = default;
    // Replaces the whole record; false when it could not be stored.
    virtual bool Save(std::span<const PinnedThread> threads) = 0;
};

// The stored form: 16 bytes a thread, little-endian process id, thread id
// and creation time.
inline constexpr std::size_t kPinRecordSize = 16;
// The most threads a journal holds: 1 MiB of records. The engine pins no more
// threads than its thread count, and never more than run at once on a
// machine; a set larger than this is not recorded (the engine then says it
// could not record it), and a stored journal larger than this is not read.
inline constexpr std::size_t kMaxJournaledThreads = 65536;
std::vector<std::uint8_t> EncodePinJournal(std::span<const PinnedThread> threads);
// Every whole record; `trailing` is the number of bytes after the last one.
std::vector<PinnedThread> DecodePinJournal(std::span<const std::uint8_t> bytes, std::size_t& trailing);

// Skipped entries named one a line before the rest are only counted.
inline constexpr std::uint32_t kSkippedLinesShown = 8;

// Gives every recorded thread that still exists (same process, same creation
// time) the full active mask back, and says on `target` what it skipped (the
// first few by name, the rest in one line) and how many it restored. Returns
// that number. A signalled `stopEvent` ends the replay between two threads.
// `unhandled` (when given) receives the recorded threads it did not get to,
// for a stop or for want of a snapshot; it is emptied otherwise.
std::uint32_t RestorePinnedThreads(IEngineOs& os, std::span<const PinnedThread> threads, LogTarget target,
                                   OsHandle stopEvent = nullptr, std::vector<PinnedThread>* unhandled = nullptr);

#include "engine/pin_journal.h"

#include <algorithm>

namespace {
constexpr std::uint32_t kThreadAccess = kThreadQueryInformation | kThreadSetInformation;

void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t Get(const std::uint8_t* in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | in[i];
    return value;
}

bool ById(const PinnedThread& a, const PinnedThread& b) { return a.threadId < b.threadId; }

// Restores one listed thread when it is still the one that was pinned.
bool Restore(IEngineOs& os, const PinnedThread& pinned, std::uint64_t fullMask)
{
    COsHandle thread(os, os.OpenThread(kThreadAccess, pinned.threadId));
    ThreadTimes times;
    if (!thread || !os.GetThreadTimes(thread.get(), times) || times.CreationTime != pinned.creationTime)
        return false;
    return os.SetThreadAffinityMask(thread.get(), fullMask) != 0;
}
} // namespace

std::vector<std::uint8_t> EncodePinJournal(std::span<const PinnedThread> threads)
{
    std::vector<std::uint8_t> out;
    out.reserve(threads.size() * kPinRecordSize);
    for (const PinnedThread& t : threads) {
        Put(out, t.processId, 4);
        Put(out, t.threadId, 4);
        Put(out, t.creationTime, 8);
    }
    return out;
}

std::vector<PinnedThread> DecodePinJournal(std::span<const std::uint8_t> bytes, std::size_t& trailing)
{
    std::vector<PinnedThread> threads;
    trailing = bytes.size() % kPinRecordSize;
    for (std::size_t at = 0; at + kPinRecordSize <= bytes.size(); at += kPinRecordSize) {
        const std::uint8_t* record = bytes.data() + at;
        threads.push_back({static_cast<std::uint32_t>(Get(record, 4)), static_cast<std::uint32_t>(Get(record + 4, 4)),
                           Get(record + 8, 8)});
    }
    return threads;
}

std::uint32_t RestorePinnedThreads(IEngineOs& os, std::span<const PinnedThread> threads, LogTarget target)
{
    if (threads.empty())
        return 0;
    std::vector<PinnedThread> wanted(threads.begin(), threads.end());
    std::sort(wanted.begin(), wanted.end(), ById);
    std::vector<bool> found(wanted.size(), false);
    const std::uint64_t fullMask = os.GetSystemInfo().activeProcessorMask;
    std::uint32_t restored = 0;

    // The snapshot ties each id to its process: a thread id alone could name
    // a thread of another program by now.
    COsHandle snapshot(os, os.CreateSnapshot(kSnapThread));
    ThreadEntry entry;
    if (!snapshot) {
        LogPrint(target, L"\n ! WARNING: No thread snapshot: %u journaled threads could not be restored",
                 static_cast<std::uint32_t>(wanted.size()));
        return 0;
    }
    if (os.FirstThread(snapshot.get(), entry)) {
        do {
            const PinnedThread key{0, entry.th32ThreadID, 0};
            auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), key, ById);
            for (auto it = first; it != last; ++it) {
                const auto index = static_cast<std::size_t>(it - wanted.begin());
                if (found[index] || it->processId != entry.th32OwnerProcessID)
                    continue;
                found[index] = true;
                if (Restore(os, *it, fullMask))
                    ++restored;
                else
                    LogPrint(target, L"\n Journaled thread %u of process %u was replaced or cannot be changed, skipped",
                             it->threadId, it->processId);
            }
        } while (os.NextThread(snapshot.get(), entry));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!found[i])
            LogPrint(target, L"\n Journaled thread %u of process %u no longer exists, skipped", wanted[i].threadId,
                     wanted[i].processId);
    }
    LogPrint(target, L"\n Restored the full mask to %u of %u threads left pinned by an earlier run", restored,
             static_cast<std::uint32_t>(wanted.size()));
    return restored;
}

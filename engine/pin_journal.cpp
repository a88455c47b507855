#include "engine/pin_journal.h"

#include <algorithm>

#include "common/little_endian.h"

namespace {
constexpr std::uint32_t kThreadAccess = kThreadQueryInformation | kThreadSetInformation;
// Snapshot entries walked between two looks at the stop event; every restore
// looks too.
constexpr std::uint32_t kEntriesBetweenStopChecks = 256;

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

bool StopSignalled(IEngineOs& os, OsHandle stopEvent)
{
    return stopEvent && os.WaitForSingleObject(stopEvent, 0) != WaitResult::TimedOut;
}

// What the replay skipped: the first few by name, the rest counted, so that
// a journal of any size costs a bounded number of lines.
class CSkippedThreads {
public:
    explicit CSkippedThreads(LogTarget target) : m_target(target) {}

    void Replaced(const PinnedThread& t)
    {
        if (Named())
            LogPrint(m_target, L"\n Journaled thread %u of process %u was replaced or cannot be changed, skipped",
                     t.threadId, t.processId);
        else
            ++m_replacedUnnamed;
    }
    void Gone(const PinnedThread& t)
    {
        if (Named())
            LogPrint(m_target, L"\n Journaled thread %u of process %u no longer exists, skipped", t.threadId,
                     t.processId);
        else
            ++m_goneUnnamed;
    }
    void SayTheRest() const
    {
        if (m_goneUnnamed + m_replacedUnnamed > 0)
            LogPrint(m_target,
                     L"\n %u more journaled threads skipped: %u no longer exist, %u were replaced or cannot be changed",
                     m_goneUnnamed + m_replacedUnnamed, m_goneUnnamed, m_replacedUnnamed);
    }

private:
    bool Named()
    {
        if (m_named == kSkippedLinesShown)
            return false;
        ++m_named;
        return true;
    }
    LogTarget m_target;
    std::uint32_t m_named = 0;
    std::uint32_t m_goneUnnamed = 0;
    std::uint32_t m_replacedUnnamed = 0;
};
} // namespace

std::vector<std::uint8_t> EncodePinJournal(std::span<const PinnedThread> threads)
{
    std::vector<std::uint8_t> out;
    out.reserve(threads.size() * kPinRecordSize);
    for (const PinnedThread& t : threads) {
        AppendLittleEndian(out, t.processId, 4);
        AppendLittleEndian(out, t.threadId, 4);
        AppendLittleEndian(out, t.creationTime, 8);
    }
    return out;
}

std::vector<PinnedThread> DecodePinJournal(std::span<const std::uint8_t> bytes, std::size_t& trailing)
{
    std::vector<PinnedThread> threads;
    trailing = bytes.size() % kPinRecordSize;
    for (std::size_t at = 0; at + kPinRecordSize <= bytes.size(); at += kPinRecordSize) {
        const std::uint8_t* record = bytes.data() + at;
        threads.push_back({static_cast<std::uint32_t>(ReadLittleEndian(record, 4)),
                           static_cast<std::uint32_t>(ReadLittleEndian(record + 4, 4)),
                           ReadLittleEndian(record + 8, 8)});
    }
    return threads;
}

std::uint32_t RestorePinnedThreads(IEngineOs& os, std::span<const PinnedThread> threads, LogTarget target,
                                   OsHandle stopEvent, std::vector<PinnedThread>* unhandled)
{
    if (unhandled)
        unhandled->clear();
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
        if (unhandled)
            *unhandled = std::move(wanted);
        return 0;
    }
    CSkippedThreads skipped(target);
    // A service asked to stop must not wait for a long journal.
    bool stopped = false;
    std::uint32_t walked = 0;
    if (os.FirstThread(snapshot.get(), entry)) {
        do {
            if (++walked % kEntriesBetweenStopChecks == 0 && StopSignalled(os, stopEvent)) {
                stopped = true;
                break;
            }
            const PinnedThread key{0, entry.th32ThreadID, 0};
            auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), key, ById);
            for (auto it = first; it != last && !stopped; ++it) {
                const auto index = static_cast<std::size_t>(it - wanted.begin());
                if (found[index] || it->processId != entry.th32OwnerProcessID)
                    continue;
                if (StopSignalled(os, stopEvent)) {
                    stopped = true;
                    break;
                }
                found[index] = true;
                if (Restore(os, *it, fullMask))
                    ++restored;
                else
                    skipped.Replaced(*it);
            }
        } while (!stopped && os.NextThread(snapshot.get(), entry));
    }
    const auto total = static_cast<std::uint32_t>(wanted.size());
    if (stopped) {
        std::uint32_t kept = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            if (!found[i]) {
                ++kept;
                if (unhandled)
                    unhandled->push_back(wanted[i]);
            }
        }
        skipped.SayTheRest();
        LogPrint(target,
                 L"\n Replay stopped by the service's stop: the full mask restored to %u of %u threads left pinned by "
                 L"an earlier run, %u not reached",
                 restored, total, kept);
        return restored;
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!found[i])
            skipped.Gone(wanted[i]);
    }
    skipped.SayTheRest();
    LogPrint(target, L"\n Restored the full mask to %u of %u threads left pinned by an earlier run", restored, total);
    return restored;
}

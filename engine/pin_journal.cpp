/*
 * Converts lists of pinned threads to and from fixed-size little-endian records, and replays such
 * a list to undo the pins. The replay sorts a copy by thread id, walks one system thread snapshot
 * and looks up each entry by thread id and owning process. A match is opened, checked against its
 * recorded creation time and given mask, and only then written. A flag per record notes what was
 * handled, so the rest can be told apart afterwards as gone, or as not reached when the stop event
 * cut the walk short.
 */
#include "engine/pin_journal.h"

#include <algorithm>

#include "common/little_endian.h"

namespace {
// Snapshot entries walked between two looks at the stop event; every restore
// looks too.
constexpr std::uint32_t kEntriesBetweenStopChecks = 256;

// Compares nothing but the thread id, so records that share an id form one equal range in the
// sorted list.
bool ById(const PinnedThread& a, const PinnedThread& b) { return a.threadId < b.threadId; }

enum class Restored { Yes, ReplacedOrFailed, ChangedByProgram };

// Restores one listed thread when it is still the one that was pinned and
// still carries what the pin gave it. On a machine of several processor
// groups the group comes back too.
// `groups`: the machine's active processors by group (one entry: the mask).
Restored Restore(IEngineOs& os, const PinnedThread& pinned, const std::vector<std::uint64_t>& groups)
{
    COsHandle thread(os, os.OpenThread(kThreadAccess, pinned.threadId));
    ThreadTimes times;
    // Thread ids are reused, even within one process; the creation time tells the pinned thread
    // from a later one with the same id.
    if (!thread || !os.GetThreadTimes(thread.get(), times) || times.CreationTime != pinned.creationTime)
        return Restored::ReplacedOrFailed;
    const bool severalGroups = groups.size() > 1;
    // A given mask of 0 leaves nothing to compare with, so the thread is restored unchecked. A
    // current mask of 0 means it could not be read, which does not count as a change either. With
    // 0x0F given and 0x03 read now, the program has chosen its own mask and keeps it.
    if (pinned.givenMask != 0) {
        const GroupAffinity current = ReadThreadAffinity(os, thread.get(), severalGroups);
        if (current.mask != 0 && current != GroupAffinity{pinned.givenMask, pinned.givenGroup})
            return Restored::ChangedByProgram;
    }
    return WriteThreadAffinity(os, thread.get(), AffinityToGiveBack(pinned, groups), severalGroups)
               ? Restored::Yes
               : Restored::ReplacedOrFailed;
}

// Polls without waiting. A null event never stops the replay, while a failed wait counts as a
// stop, because anything but a timeout does.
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
    void Changed(const PinnedThread& t)
    {
        if (Named())
            LogPrint(m_target, L"\n Journaled thread %u of process %u carries a mask its program set since, left as it is",
                     t.threadId, t.processId);
        else
            ++m_changedUnnamed;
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
        if (m_goneUnnamed + m_replacedUnnamed + m_changedUnnamed > 0)
            LogPrint(m_target,
                     L"\n %u more journaled threads skipped: %u no longer exist, %u were replaced or cannot be changed, "
                     L"%u carry a mask their program set",
                     m_goneUnnamed + m_replacedUnnamed + m_changedUnnamed, m_goneUnnamed, m_replacedUnnamed,
                     m_changedUnnamed);
    }

private:
    // Takes one of the kSkippedLinesShown places when one is left, so call it once per skipped
    // thread. The three kinds share the places in order of arrival; threads reported gone come
    // after the walk and get what remains.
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
    std::uint32_t m_changedUnnamed = 0;
};
} // namespace

// The sizes are sums of the encoded fields: 4 + 4 + 8 = 16, two 8-byte masks make 32, two 2-byte
// groups make 36. Change them together with the encoder and the decoder.
std::size_t PinRecordSize(PinJournalForm form)
{
    switch (form) {
    case PinJournalForm::Threads: return 16;
    case PinJournalForm::ThreadsAndMasks: return 32;
    case PinJournalForm::ThreadsMasksAndGroups: return 36;
    }
    return 32;
}

// One thread outside group 0 is enough to give every record the wider form, since a journal has a
// single record size. An empty list gets the form without groups.
PinJournalForm FormFor(std::span<const PinnedThread> threads)
{
    for (const PinnedThread& t : threads)
        if (t.earlierGroup != 0 || t.givenGroup != 0)
            return PinJournalForm::ThreadsMasksAndGroups;
    return PinJournalForm::ThreadsAndMasks;
}

// The bytes carry no mark of their form, so the caller must keep it for decoding. Fields the form
// lacks are dropped silently; FormFor picks one that keeps the groups.
std::vector<std::uint8_t> EncodePinJournal(std::span<const PinnedThread> threads, PinJournalForm form)
{
    std::vector<std::uint8_t> out;
    out.reserve(threads.size() * PinRecordSize(form));
    for (const PinnedThread& t : threads) {
        AppendLittleEndian(out, t.processId, 4);
        AppendLittleEndian(out, t.threadId, 4);
        AppendLittleEndian(out, t.creationTime, 8);
        if (form != PinJournalForm::Threads) {
            AppendLittleEndian(out, t.earlierMask, 8);
            AppendLittleEndian(out, t.givenMask, 8);
        }
        if (form == PinJournalForm::ThreadsMasksAndGroups) {
            AppendLittleEndian(out, t.earlierGroup, 2);
            AppendLittleEndian(out, t.givenGroup, 2);
        }
    }
    return out;
}

std::vector<PinnedThread> DecodePinJournal(std::span<const std::uint8_t> bytes, PinJournalForm form,
                                           std::size_t& trailing)
{
    const std::size_t size = PinRecordSize(form);
    std::vector<PinnedThread> threads;
    // Bytes after the last whole record are counted, not decoded: 70 bytes in 32-byte records give
    // two threads and a trailing count of 6.
    trailing = bytes.size() % size;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        const std::uint8_t* record = bytes.data() + at;
        PinnedThread& t = threads.emplace_back();
        t.processId = static_cast<std::uint32_t>(ReadLittleEndian(record, 4));
        t.threadId = static_cast<std::uint32_t>(ReadLittleEndian(record + 4, 4));
        t.creationTime = ReadLittleEndian(record + 8, 8);
        if (form != PinJournalForm::Threads) {
            t.earlierMask = ReadLittleEndian(record + 16, 8);
            t.givenMask = ReadLittleEndian(record + 24, 8);
        }
        if (form == PinJournalForm::ThreadsMasksAndGroups) {
            t.earlierGroup = static_cast<std::uint16_t>(ReadLittleEndian(record + 32, 2));
            t.givenGroup = static_cast<std::uint16_t>(ReadLittleEndian(record + 34, 2));
        }
    }
    return threads;
}

// Drops processors that are no longer active, and falls back to all active ones when none remain.
// With 0x03 active, an earlier 0x0F gives 0x03, and an earlier 0xF0 also gives 0x03.
std::uint64_t MaskToGiveBack(const PinnedThread& pinned, std::uint64_t activeMask)
{
    return pinned.earlierMask != 0 && (pinned.earlierMask & activeMask) != 0 ? pinned.earlierMask & activeMask
                                                                              : activeMask;
}

GroupAffinity AffinityToGiveBack(const PinnedThread& pinned, const std::vector<std::uint64_t>& groupMasks)
{
    // A group the machine no longer has becomes group 0, and the mask is then trimmed to that
    // group's processors. The list needs at least one entry, or at() throws.
    const std::uint16_t group = pinned.earlierGroup < groupMasks.size() ? pinned.earlierGroup : 0;
    return {MaskToGiveBack(pinned, groupMasks.at(group)), group};
}

std::uint32_t RestorePinnedThreads(IEngineOs& os, std::span<const PinnedThread> threads, LogTarget target,
                                   OsHandle stopEvent, std::vector<PinnedThread>* unhandled)
{
    // Emptied before any return, so no result of a previous call survives. As this happens before
    // the input is copied, `threads` must not be a view of the same vector.
    if (unhandled)
        unhandled->clear();
    if (threads.empty())
        return 0;
    std::vector<PinnedThread> wanted(threads.begin(), threads.end());
    std::sort(wanted.begin(), wanted.end(), ById);
    // Indexed by position in the sorted copy, so that copy must not be reordered from here on.
    std::vector<bool> found(wanted.size(), false);
    const EngineSystemInfo system = os.GetSystemInfo();
    // Exactly one entry on a single-group machine, which is what makes Restore use the plain mask
    // calls.
    const std::vector<std::uint64_t> groups =
        system.groupMasks.size() > 1 ? system.groupMasks : std::vector<std::uint64_t>{system.activeProcessorMask};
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
            // Covers long stretches of the snapshot that match no record: 600 entries bring looks
            // at the 256th and the 512th.
            if (++walked % kEntriesBetweenStopChecks == 0 && StopSignalled(os, stopEvent)) {
                stopped = true;
                break;
            }
            const PinnedThread key{0, entry.th32ThreadID, 0};
            auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), key, ById);
            for (auto it = first; it != last && !stopped; ++it) {
                const auto index = static_cast<std::size_t>(it - wanted.begin());
                // A record whose id now belongs to another process stays unfound, and so ends up
                // among the gone or the unreached.
                if (found[index] || it->processId != entry.th32OwnerProcessID)
                    continue;
                // Checked before the record is marked, so the one at hand still counts as not
                // reached.
                if (StopSignalled(os, stopEvent)) {
                    stopped = true;
                    break;
                }
                // Marked whatever Restore returns: a skipped or failed thread is handled too and
                // does not go into `unhandled`.
                found[index] = true;
                switch (Restore(os, *it, groups)) {
                case Restored::Yes: ++restored; break;
                case Restored::ReplacedOrFailed: skipped.Replaced(*it); break;
                case Restored::ChangedByProgram: skipped.Changed(*it); break;
                }
            }
        } while (!stopped && os.NextThread(snapshot.get(), entry));
    }
    const auto total = static_cast<std::uint32_t>(wanted.size());
    if (stopped) {
        std::uint32_t kept = 0;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            // After a stop, an unfound record may still have a living thread, so it is handed back
            // to the caller instead of being logged as gone.
            if (!found[i]) {
                ++kept;
                if (unhandled)
                    unhandled->push_back(wanted[i]);
            }
        }
        skipped.SayTheRest();
        LogPrint(target,
                 L"\n Replay stopped by the service's stop: %u of %u threads left pinned by an earlier run restored, "
                 L"%u not reached",
                 restored, total, kept);
        return restored;
    }
    // The walk was not stopped, so what was not found is reported as gone; `unhandled` stays empty
    // on this path.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!found[i])
            skipped.Gone(wanted[i]);
    }
    skipped.SayTheRest();
    LogPrint(target, L"\n Restored %u of %u threads left pinned by an earlier run to the masks they had before", restored,
             total);
    return restored;
}

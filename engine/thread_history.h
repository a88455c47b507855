#pragma once
// The last reading of every thread sampled in the previous pass. A pass
// replaces it with its own readings, so threads that were not sampled drop
// out by themselves. A record stays where it is while its thread lives: a
// thread that ends frees its place for one that starts, and no other record
// moves. Snapshots list threads in much the same order from one cycle to the
// next, so each record links to the one sampled after it, each lookup first
// tries that one, and falls back to an index by id only when the order
// changed or threads started or ended.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/engine_os.h"
#include "engine/pin_journal.h"
#include "engine/thread_id_index.h"

class CThreadHistory {
public:
    struct Stored {
        bool hasPrevious = false; // a reading to compare with
        ThreadTimes previous;     // without its exit time; its kernel time is in its user time
        std::uint32_t slot = 0;  // order of the thread's first sampling in this pass
        std::uint32_t place = 0; // of its record, which stays there while the thread lives
        bool repeated = false;   // the id was sampled before in this pass
    };

    void BeginPass();
    // Stores this pass's reading and gives back the one it replaces: the
    // previous pass's, or an earlier one of this pass when the snapshot
    // listed the id twice.
    Stored Store(std::uint32_t threadId, std::uint32_t processId, const ThreadTimes& times)
    {
        const SystemThread thread{threadId, processId, times};
        Stored result;
        StoreAll({&thread, 1}, [&](const SystemThread&, const Stored& stored) { result = stored; });
        return result;
    }
    // Store for each of `threads` in turn, each result handed to
    // `sampled(thread, stored)`.
    template <class Sampled>
    void StoreAll(std::span<const SystemThread> threads, Sampled&& sampled)
    {
        Cursor cursor{m_last, m_sampled};
        for (std::size_t i = 0;; ++i) {
            i = StoreRun(cursor, threads, i, sampled);
            if (i == threads.size())
                break;
            sampled(threads[i], StoreElsewhere(cursor, threads[i]));
        }
        m_last = cursor.last;
        m_sampled = cursor.sampled;
    }
    // From now on the history holds exactly this pass's readings.
    void EndPass();

    // After EndPass: the thread of the record at `place` (a Stored's of this
    // pass), as the pin journal keeps it.
    PinnedThread PinnedAt(std::uint32_t place) const
    {
        const Record& record = m_records[place];
        return {record.processId, record.id, record.creationTime};
    }

    std::size_t size() const { return m_sampled; }

private:
    struct Record {
        std::uint32_t id = 0;
        std::uint32_t processId = 0;
        std::uint32_t slot = 0; // where this pass sampled it first
        // The record sampled after it when that was not the next one in
        // place; only a hint, as every record found is checked by its id.
        std::uint32_t next = kNone;
        // The reading without its exit time, which a thread that runs does
        // not have, and with its kernel and user times as their sum: the
        // busy time between two readings is the same (the arithmetic wraps
        // as the counters do), and a smaller record is a smaller history to
        // go through.
        std::uint64_t creationTime = 0, busyTime = 0;

        ThreadTimes Times() const { return {creationTime, 0, 0, busyTime}; }
        void Keep(const ThreadTimes& times)
        {
            creationTime = times.CreationTime;
            busyTime = times.KernelTime + times.UserTime;
        }
    };
    // Where a pass is: the record sampled last, and the threads sampled.
    struct Cursor {
        std::uint32_t last;
        std::size_t sampled;
    };
    // From threads[i] on, the threads whose records lie where the previous
    // pass leads: on a machine where no thread started or ended that is
    // every thread. Nothing here can move a record, so where the records
    // lie stays in locals: members would be read again after every store of
    // a reading. Gives back the first thread not stored.
    template <class Sampled>
    [[gnu::always_inline]] std::size_t StoreRun(Cursor& cursor, std::span<const SystemThread> threads, std::size_t i,
                                                 Sampled& sampled)
    {
        Record* const records = m_records.data();
        std::uint32_t* const sampledInPass = m_sampledInPass.data();
        // As long as m_records, and its length costs no division.
        const std::size_t size = m_sampledInPass.size();
        const std::uint32_t pass = m_pass;
        std::uint32_t last = cursor.last;
        std::size_t slot = cursor.sampled;
        for (; i < threads.size(); ++i) {
            const SystemThread& thread = threads[i];
            const auto takesOver = [&](std::uint32_t position) {
                return position < size && records[position].id == thread.threadId &&
                       sampledInPass[position] == pass - 1;
            };
            // Records lie mostly in the snapshots' order: first the one after
            // the record sampled last (the first one when none was: kNone + 1
            // wraps to 0). Its place does not wait for a load, as following
            // a link would.
            std::uint32_t position = last + 1;
            if (!takesOver(position)) {
                // Then the record the last one links to: once threads started
                // and ended, most of a machine's threads are found there, and
                // a call for each would cost more than the rest of its
                // sampling.
                position = last != kNone ? records[last].next : m_first;
                if (!takesOver(position))
                    break;
            }
            last = position;
            sampled(thread, TakeOver(records[position], sampledInPass[position], position, pass - 1 != kFree, pass, slot,
                                     thread));
        }
        cursor.last = last;
        cursor.sampled = slot;
        return i;
    }
    // The thread's reading replaces the one in the record at `position`
    // (which holds one when `hasPrevious`), whose mark in m_sampledInPass is
    // `sampled`, in pass `pass`, as the pass's `slot`th thread.
    static Stored TakeOver(Record& record, std::uint32_t& sampled, std::uint32_t position, bool hasPrevious,
                           std::uint32_t pass, std::size_t& slot, const SystemThread& thread)
    {
        Stored stored;
        stored.hasPrevious = hasPrevious;
        stored.previous = record.Times();
        stored.slot = record.slot = static_cast<std::uint32_t>(slot++);
        stored.place = position;
        record.Keep(thread.times);
        record.processId = thread.processId;
        sampled = pass;
        return stored;
    }
    // The thread's record where neither the one after the last nor the one
    // it links to is: found by its id, or new.
    Stored StoreElsewhere(Cursor& cursor, const SystemThread& thread)
    {
        m_last = cursor.last;
        const std::uint32_t position = Place(thread.threadId);
        if (m_sampledInPass[position] == m_pass)
            return Repeat(position, thread.processId, thread.times);
        cursor.last = position;
        return TakeOver(m_records[position], m_sampledInPass[position], position, m_sampledInPass[position] != kFree,
                        m_pass, cursor.sampled, thread);
    }
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    static constexpr std::uint32_t kFree = 0; // in m_sampledInPass: no thread's record (passes count from 1)

    // The record of the thread when neither the one after the last nor the
    // one it links to is: the previous pass's, or one sampled before in this
    // pass, or a new one (kFree in m_sampledInPass, its reading empty).
    std::uint32_t Place(std::uint32_t threadId);
    // The thread of the record at `position` was sampled before in this pass.
    Stored Repeat(std::uint32_t position, std::uint32_t processId, const ThreadTimes& times);

    std::vector<Record> m_records;
    // Per record: the last pass that sampled its thread, or kFree. Apart from
    // the records so that finding the threads that ended reads little.
    std::vector<std::uint32_t> m_sampledInPass;
    std::vector<std::uint32_t> m_free;  // places of records whose threads ended
    std::size_t m_sampled = 0;          // threads sampled in this pass (or the last one, after it)
    CThreadIdIndex m_index;             // id -> place, every thread's record
    std::uint32_t m_first = kNone;      // the record sampled first, when it was not the first in place
    std::uint32_t m_last = kNone;       // this pass: the record sampled last
    std::size_t m_added = 0;            // this pass: threads new to the history
    std::size_t m_live = 0;             // records of the previous pass
    std::uint32_t m_pass = 0;
};

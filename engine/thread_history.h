#pragma once
// The last reading of every thread sampled in the previous pass. A pass
// replaces it with its own readings, so threads that were not sampled drop
// out by themselves. Snapshots list threads in much the same order from one
// cycle to the next, so each lookup first tries the entry after the last one
// found, and falls back to an index by id only when the order changed.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine_os.h"
#include "engine/pin_journal.h"

class CThreadHistory {
public:
    struct Stored {
        bool hasPrevious = false; // a reading to compare with
        ThreadTimes previous;
        std::uint32_t slot = 0; // order of the thread's first sampling in this pass
        bool repeated = false;  // the id was sampled before in this pass
    };

    void BeginPass();
    // Stores this pass's reading and gives back the one it replaces: the
    // previous pass's, or an earlier one of this pass when the snapshot
    // listed the id twice.
    Stored Store(std::uint32_t threadId, std::uint32_t processId, const ThreadTimes& times)
    {
        // Same ids in the same order so far: the record is updated where it is.
        if (m_inPlace && m_cursor < m_records.size() && m_records[m_cursor].id == threadId) {
            Record& record = m_records[m_cursor];
            Stored stored;
            stored.hasPrevious = true;
            stored.previous = record.times;
            stored.slot = record.slot = static_cast<std::uint32_t>(m_cursor++);
            record.times = times;
            record.processId = processId;
            record.sampledInPass = m_pass;
            return stored;
        }
        return StoreOutOfOrder(threadId, processId, times);
    }
    // From now on the history holds exactly this pass's readings.
    void EndPass();

    // After EndPass: the thread sampled at `slot`, as the pin journal keeps it.
    PinnedThread PinnedAt(std::uint32_t slot) const
    {
        const Record& record = m_records[slot];
        return {record.processId, record.id, record.times.CreationTime};
    }

    std::size_t size() const { return m_records.size(); }

private:
    struct Record {
        std::uint32_t id = 0;
        std::uint32_t sampledInPass = 0; // the pass that took this record over
        std::uint32_t slot = 0;          // where that pass stored it
        std::uint32_t processId = 0;     // fills what would be padding
        ThreadTimes times;
    };
    Stored StoreOutOfOrder(std::uint32_t threadId, std::uint32_t processId, const ThreadTimes& times);
    Record* FindPrevious(std::uint32_t threadId);

    using IndexEntry = std::pair<std::uint32_t, std::uint32_t>; // (id, position in m_records)
    static constexpr std::uint32_t kNotMoved = 0xFFFFFFFF;

    std::vector<Record> m_records; // the previous pass, in its order
    std::vector<Record> m_next;    // this pass, in its order, once it left m_records' order
    // Every record of m_records by id. Kept up to date from one pass to the
    // next by a merge: a thread start or end costs one sequential sweep, not
    // a sort of every thread.
    std::vector<IndexEntry> m_index;
    std::vector<IndexEntry> m_nextIndex; // built at the end of a pass that left the order
    std::vector<std::uint32_t> m_moved;  // position in m_records -> position in m_next, or kNotMoved
    std::unordered_map<std::uint32_t, std::uint32_t> m_added; // new ids of this pass, to their slot
    std::size_t m_cursor = 0;
    bool m_inPlace = true; // this pass has matched m_records one for one so far
    std::uint32_t m_pass = 0;
};

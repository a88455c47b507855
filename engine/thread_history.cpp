#include "engine/thread_history.h"

void CThreadHistory::BeginPass()
{
    ++m_pass;
    m_sampled = 0;
    m_added = 0;
    m_last = kNone;
}

std::uint32_t CThreadHistory::Place(std::uint32_t threadId)
{
    // Where the next pass looks when the record after the last one is not it.
    const auto follow = [this](std::uint32_t position) {
        (m_last != kNone ? m_records[m_last].next : m_first) = position;
        return position;
    };
    if (const auto found = m_index.Find(threadId))
        return m_sampledInPass[*found] != m_pass ? follow(*found) : *found;

    // A thread new to the history: in the place of one that ended, if any.
    std::uint32_t position = 0;
    if (!m_free.empty()) {
        position = m_free.back();
        m_free.pop_back();
    } else {
        position = static_cast<std::uint32_t>(m_records.size());
        m_records.emplace_back();
        m_sampledInPass.push_back(kFree);
    }
    m_index.Insert(threadId, position);
    ++m_added;
    m_records[position].id = threadId;
    m_records[position].Keep({});
    return follow(position);
}

CThreadHistory::Stored CThreadHistory::Repeat(std::uint32_t position, std::uint32_t processId,
                                              const ThreadTimes& times)
{
    // The reading of the earlier sampling is replaced.
    Record& record = m_records[position];
    Stored stored;
    stored.hasPrevious = stored.repeated = true;
    stored.slot = record.slot;
    stored.place = position;
    stored.previous = record.Times();
    record.Keep(times);
    record.processId = processId;
    return stored;
}

void CThreadHistory::EndPass()
{
    // Every record of the previous pass taken over: no thread ended.
    if (m_sampled - m_added != m_live) {
        for (std::uint32_t position = 0; position < m_sampledInPass.size(); ++position) {
            if (m_sampledInPass[position] != m_pass - 1 || m_sampledInPass[position] == kFree)
                continue;
            m_sampledInPass[position] = kFree;
            m_index.Erase(m_records[position].id);
            m_free.push_back(position);
        }
    }
    m_live = m_sampled;
}

/*
 * Pairs each reading of a pass with the stored one of the same thread id. While the ids come in
 * the stored order, records are updated in place; the first mismatch switches the pass to a second
 * list, which EndPass swaps in together with a rebuilt index. The calls must run BeginPass, the
 * stores, then EndPass, as slots are positions in the finished list.
 */
#include "engine/thread_history.h"

#include <algorithm>
#include <utility>

void CThreadHistory::BeginPass()
{
    // Makes the marks left by the previous pass stale without a sweep over the records.
    ++m_pass;
    m_next.clear();
    m_added.clear();
    m_cursor = 0;
    m_inPlace = true;
}

// A miss leaves the cursor where it is: with 5, 8, 9 stored and 5, 7, 8 sampled, 7 is not found
// and 8 still matches without a search.
CThreadHistory::Record* CThreadHistory::FindPrevious(std::uint32_t threadId)
{
    if (m_cursor < m_records.size() && m_records[m_cursor].id == threadId)
        return &m_records[m_cursor++];
    const auto it = std::lower_bound(m_index.begin(), m_index.end(), std::pair{threadId, std::uint32_t{0}});
    if (it == m_index.end() || it->first != threadId)
        return nullptr;
    m_cursor = it->second + 1;
    return &m_records[it->second];
}

CThreadHistory::Stored CThreadHistory::StoreOutOfOrder(std::uint32_t threadId, std::uint32_t processId,
                                                       const ThreadTimes& times)
{
    Stored stored;
    if (m_inPlace) {
        // The order changed: this pass's readings so far start the new list.
        m_next.assign(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(m_cursor));
        // Records still marked kNotMoved at EndPass were not sampled, and lose their index entry.
        m_moved.assign(m_records.size(), kNotMoved);
        for (std::uint32_t i = 0; i < m_cursor; ++i)
            m_moved[i] = i;
        m_inPlace = false;
    }

    Record* previous = FindPrevious(threadId);
    if (previous && previous->sampledInPass != m_pass) {
        stored.hasPrevious = true;
        stored.previous = previous->times;
        // The slot is also kept on the old record, so that a repeat of the id finds its reading in
        // `m_next`.
        stored.slot = previous->slot = static_cast<std::uint32_t>(m_next.size());
        m_moved[static_cast<std::size_t>(previous - m_records.data())] = stored.slot;
        previous->sampledInPass = m_pass;
        m_next.push_back({threadId, 0, 0, processId, times});
        return stored;
    }

    // Sampled before in this pass: the reading of that sampling is replaced.
    const std::uint32_t* earlier = previous ? &previous->slot : nullptr;
    if (!earlier) {
        auto it = m_added.find(threadId);
        if (it != m_added.end())
            earlier = &it->second;
    }
    if (earlier) {
        stored.hasPrevious = stored.repeated = true;
        stored.slot = *earlier;
        stored.previous = std::exchange(m_next[*earlier].times, times);
        m_next[*earlier].processId = processId;
        return stored;
    }

    stored.slot = static_cast<std::uint32_t>(m_next.size());
    m_added.emplace(threadId, stored.slot);
    m_next.push_back({threadId, 0, 0, processId, times});
    return stored;
}

void CThreadHistory::EndPass()
{
    if (m_inPlace) {
        // The same ids in the same order, the last ones perhaps gone.
        if (m_cursor < m_records.size()) {
            m_records.resize(m_cursor);
            // Positions below the cursor have not changed, so the other entries stay valid.
            std::erase_if(m_index, [this](const IndexEntry& entry) { return entry.second >= m_cursor; });
        }
        return;
    }
    // The ids that stayed, in their new places and still by id, merged with
    // the new ones (few, sorted here).
    m_nextIndex.clear();
    for (const IndexEntry& entry : m_index)
        if (const std::uint32_t moved = m_moved[entry.second]; moved != kNotMoved)
            m_nextIndex.emplace_back(entry.first, moved);
    const auto added = static_cast<std::ptrdiff_t>(m_nextIndex.size());
    m_nextIndex.insert(m_nextIndex.end(), m_added.begin(), m_added.end());
    // The merge needs both parts sorted, and the map gives no order. Kept ids 5, 9 and a new 7
    // become 5, 7, 9.
    std::sort(m_nextIndex.begin() + added, m_nextIndex.end());
    std::inplace_merge(m_nextIndex.begin(), m_nextIndex.begin() + added, m_nextIndex.end());
    m_index.swap(m_nextIndex);
    m_records.swap(m_next);
}

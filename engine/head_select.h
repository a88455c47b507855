#pragma once
// The largest few of many entries by a 64-bit key, sorted, as the ranking
// needs them each cycle: std::partial_sort's result, with the largest key of
// the entries left behind, found on the same way through them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

// Sorts the `middle - first` entries of [first, last) with the largest keys
// into [first, middle), largest first; the rest stay behind in no particular
// order. Gives back the largest key of the rest (0 when there is none).
template <class It, class Key>
std::uint64_t SortHead(It first, It middle, It last, Key key)
{
    using Entry = typename std::iterator_traits<It>::value_type;
    const std::size_t head = static_cast<std::size_t>(middle - first);
    std::uint64_t rest = 0;
    if (head == 0) {
        for (It it = first; it != last; ++it)
            rest = std::max(rest, key(*it));
        return rest;
    }
    // A heap whose top is the head's smallest key: most entries are checked
    // against it alone.
    const auto after = [&](const Entry& a, const Entry& b) { return key(a) > key(b); };
    std::make_heap(first, middle, after);
    std::uint64_t top = key(*first);
    // Four at a time, by their largest key: one branch for the four, which
    // nearly always stay behind.
    for (It it = middle; it != last;) {
        const auto count = std::min<std::ptrdiff_t>(4, last - it);
        if (count == 4) {
            const std::uint64_t most =
                std::max(std::max(key(it[0]), key(it[1])), std::max(key(it[2]), key(it[3])));
            if (most <= top) {
                rest = std::max(rest, most);
                it += 4;
                continue;
            }
        }
        for (const It end = it + count; it != end; ++it) {
            const std::uint64_t entryKey = key(*it);
            if (entryKey <= top) {
                rest = std::max(rest, entryKey);
                continue;
            }
            // The entry joins the head in the top's place, the top stays
            // behind in its place, and the heap is mended from its top down.
            rest = std::max(rest, top);
            const Entry entry = *it;
            *it = *first;
            std::size_t hole = 0;
            for (std::size_t child = 1; child < head; child = 2 * hole + 1) {
                if (child + 1 < head && key(first[child + 1]) < key(first[child]))
                    ++child;
                if (key(first[child]) >= entryKey)
                    break;
                first[hole] = first[child];
                hole = child;
            }
            first[hole] = entry;
            top = key(*first);
        }
    }
    std::sort_heap(first, middle, after);
    return rest;
}

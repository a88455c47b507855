#pragma once
// Thread id -> place in the thread history: one flat table with open
// addressing. A lookup is a multiply and, mostly, one cache line; a node
// map would cost an allocation per thread and a pointer chase per lookup,
// and the history looks up every thread that starts, ends or moves in the
// snapshot's order.
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

class CThreadIdIndex {
public:
    std::optional<std::uint32_t> Find(std::uint32_t id) const
    {
        if (m_slots.empty())
            return std::nullopt;
        for (std::size_t i = Home(id);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.place == kEmpty)
                return std::nullopt;
            if (slot.id == id)
                return slot.place - 1;
        }
    }
    // `id` must not be in the index.
    void Insert(std::uint32_t id, std::uint32_t place)
    {
        // At most half full: probes stay short.
        if (2 * (m_size + 1) > m_slots.size())
            Grow();
        std::size_t i = Home(id);
        while (m_slots[i].place != kEmpty)
            i = (i + 1) & m_mask;
        m_slots[i] = {id, place + 1};
        ++m_size;
    }
    void Erase(std::uint32_t id)
    {
        if (m_slots.empty())
            return;
        std::size_t i = Home(id);
        while (m_slots[i].place != kEmpty && m_slots[i].id != id)
            i = (i + 1) & m_mask;
        if (m_slots[i].place == kEmpty)
            return;
        // Later entries of the same run move back into the gap when that is
        // on their way from home: a lookup never stops early at a hole.
        for (std::size_t j = (i + 1) & m_mask; m_slots[j].place != kEmpty; j = (j + 1) & m_mask) {
            const std::size_t home = Home(m_slots[j].id);
            if (((j - home) & m_mask) >= ((j - i) & m_mask)) {
                m_slots[i] = m_slots[j];
                i = j;
            }
        }
        m_slots[i].place = kEmpty;
        --m_size;
    }
    std::size_t size() const { return m_size; }

private:
    struct Slot {
        std::uint32_t id = 0;
        std::uint32_t place = kEmpty; // place + 1
    };
    static constexpr std::uint32_t kEmpty = 0;

    std::size_t Home(std::uint32_t id) const
    {
        // Windows thread ids are multiples of 4: the multiply spreads them,
        // its high bits are the best mixed.
        return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
    }
    void Grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        const std::size_t size = old.empty() ? 64 : 2 * old.size();
        m_slots.assign(size, Slot{});
        m_mask = size - 1;
        m_shift = 64 - static_cast<unsigned>(std::countr_zero(size));
        m_size = 0;
        for (const Slot& slot : old)
            if (slot.place != kEmpty)
                Insert(slot.id, slot.place - 1);
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    unsigned m_shift = 64;
    std::size_t m_size = 0;
};

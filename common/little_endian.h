#pragma once
// Unsigned integers as little-endian bytes: the order of Windows' own binary
// values (a REG_QWORD, the processor information records) and of every record
// the programs store or send (the status reply, the journal of pinned
// threads), whatever the byte order of the machine that reads them.
#include <cstddef>
#include <cstdint>
#include <vector>

// Writes the low `count` bytes of `value` at `out`, lowest first.
inline void StoreLittleEndian(std::uint8_t* out, std::uint64_t value, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The same at the end of `out`.
inline void AppendLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t count)
{
    out.resize(out.size() + count);
    StoreLittleEndian(out.data() + out.size() - count, value, count);
}

// The value of `count` bytes (at most 8) at `in`, lowest first.
inline std::uint64_t ReadLittleEndian(const std::uint8_t* in, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value |= std::uint64_t{in[i]} << (8 * i);
    return value;
}

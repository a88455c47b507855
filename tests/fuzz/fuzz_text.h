#pragma once
// Fuzz bytes as UTF-16 text: a byte below 0x80 is that ASCII character, so
// the fuzzer reaches the words the parsers look for at once; a higher byte
// and the one after it make one code unit from 0x80 to 0xFFFF, so every
// other character turns up too.
#include <cstddef>
#include <cstdint>
#include <string>

inline std::wstring WideFromFuzz(const std::uint8_t* data, std::size_t size)
{
    std::wstring text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) {
            text += static_cast<wchar_t>(data[i]);
            continue;
        }
        std::uint32_t unit = (static_cast<std::uint32_t>(data[i] & 0x7F) << 8) + 0x80;
        if (i + 1 < size)
            unit += data[++i];
        text += static_cast<wchar_t>(unit > 0xFFFF ? 0xFFFF : unit);
    }
    return text;
}

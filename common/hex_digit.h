#pragma once
// Numbers as settings are written: hexadecimal masks and decimal counts,
// ASCII digits only (no locale, no sign, no space: what a script means is
// never guessed).
#include <cstddef>
#include <cstdint>
#include <string_view>

// One hexadecimal digit's value, -1 for any other character.
inline int HexDigitValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// A mask of 1 to 16 hexadecimal digits, with or without "0x".
inline bool ParseHexMask(std::wstring_view text, std::uint64_t& mask)
{
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > 16)
        return false;
    mask = 0;
    for (wchar_t c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        mask = (mask << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

// A whole number of 1 to `maxDigits` decimal digits.
inline bool ParseDecimal(std::wstring_view text, std::uint64_t& number, std::size_t maxDigits = 10)
{
    if (text.empty() || text.size() > maxDigits)
        return false;
    number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return true;
}

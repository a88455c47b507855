#include "tray/logic/affinity_field.h"

#include <cstdio>

#include "common/hex_digit.h"

namespace {
bool IsCSpace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}
} // namespace

std::wstring FormatAffinityMask(std::uint64_t mask)
{
    wchar_t text[17] = {};
    swprintf(text, 17, L"%016llx", static_cast<unsigned long long>(mask));
    return text;
}

HexParseResult ParseAffinityText(std::wstring_view text, std::uint64_t& mask)
{
    std::size_t pos = 0;
    while (pos < text.size() && IsCSpace(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) {
        negative = text[pos] == L'-';
        ++pos;
    }
    // "0x" is a prefix only when a digit follows; otherwise the 0 is the number.
    if (pos + 2 < text.size() && text[pos] == L'0' && (text[pos + 1] == L'x' || text[pos + 1] == L'X') &&
        HexDigitValue(text[pos + 2]) >= 0)
        pos += 2;

    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; pos < text.size(); ++pos, ++digits) {
        int digit = HexDigitValue(text[pos]);
        if (digit < 0)
            break;
        if (value >> 60)
            return HexParseResult::Overflow;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    if (digits == 0)
        return HexParseResult::NoDigits;
    mask = negative ? 0 - value : value;
    return HexParseResult::Ok;
}

/*
 * Cleans text for one-line trace output; each function builds a new string and leaves its input
 * unchanged.
 */
#include "common/diag_text.h"

#include <algorithm>
#include <cstdint>

std::wstring StripLineBreaks(std::wstring_view text)
{
    std::wstring out(text);
    std::erase(out, L'\n');
    std::erase(out, L'\r');
    return out;
}

std::wstring TrimErrorDescription(std::wstring_view text)
{
    auto end = std::find_if(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 && c != L'\t'; });
    std::wstring out(text.begin(), end);
    // Dots and blanks go in whatever order they alternate, so "Access is denied. " ends as "Access
    // is denied".
    while (!out.empty() && (out.back() == L'.' || out.back() <= 0x20))
        out.pop_back();
    return out;
}

std::wstring EscapeControls(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const auto unit = static_cast<unsigned>(static_cast<std::uint16_t>(c));
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) {
            static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
            out += L"\\u00";
            out += kHex[unit >> 4];
            out += kHex[unit & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

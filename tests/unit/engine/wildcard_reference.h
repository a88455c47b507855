#pragma once
// The name matcher transcribed literally, recursion and all: the yardstick
// the fast matcher must agree with on every input. Exponential in the number
// of stars, so only for short inputs.
#include <cstddef>
#include <string_view>

namespace reference {

inline wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

inline bool MatchWildcard(std::wstring_view p, std::wstring_view t)
{
    const std::size_t m = p.size(), n = t.size();
    if (n == 0 || m == 0)
        return false;
    if (p[0] == L'~' || p[0] == L'!')
        return !MatchWildcard(p.substr(1), t);
    std::size_t nonStar = 0;
    for (wchar_t c : p)
        nonStar += c != L'*';
    if (n < nonStar)
        return false;
    for (std::size_t i = 0;; ++i) {
        if (i == m || i == n)
            return i == n;
        if (p[i] == L'?')
            continue;
        if (p[i] == L'*') {
            const std::size_t j = i + 1;
            if (j == m)
                return true;
            for (std::size_t k = 0; k <= n - i - 1; ++k)
                if (Fold(t[i + k]) == Fold(p[j]) && MatchWildcard(p.substr(j), t.substr(i + k)))
                    return true;
            return false;
        }
        if (Fold(p[i]) != Fold(t[i]))
            return false;
    }
}

} // namespace reference

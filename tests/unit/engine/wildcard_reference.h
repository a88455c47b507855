#pragma once
// The name matcher transcribed literally, recursion and all: the yardstick
// the fast matcher must agree with on every input. Taken as it stands it is
// exponential in the number of stars, so only for short inputs; with each
// (rest of pattern, rest of name) call remembered it serves for long ones.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace reference {

inline wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

// One level of the recursion; `recurse` makes the recursive calls.
template <class Recurse>
bool MatchWildcardStep(std::wstring_view p, std::wstring_view t, Recurse&& recurse)
{
    const std::size_t m = p.size(), n = t.size();
    if (n == 0 || m == 0)
        return false;
    if (p[0] == L'~' || p[0] == L'!')
        return !recurse(p.substr(1), t);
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
                if (Fold(t[i + k]) == Fold(p[j]) && recurse(p.substr(j), t.substr(i + k)))
                    return true;
            return false;
        }
        if (Fold(p[i]) != Fold(t[i]))
            return false;
    }
}

inline bool MatchWildcard(std::wstring_view p, std::wstring_view t)
{
    return MatchWildcardStep(p, t, [](std::wstring_view p2, std::wstring_view t2) { return MatchWildcard(p2, t2); });
}

// Every recursive call gets a rest of the pattern and a rest of the name, so
// there are at most (m + 1) * (n + 1) different ones.
class CRememberingMatcher {
public:
    CRememberingMatcher(std::wstring_view p, std::wstring_view t)
        : m_p(p), m_t(t), m_known((p.size() + 1) * (t.size() + 1), kUnknown)
    {
    }

    bool Match() { return Call(m_p, m_t); }

private:
    static constexpr std::int8_t kUnknown = -1;

    bool Call(std::wstring_view p, std::wstring_view t)
    {
        const std::size_t at = static_cast<std::size_t>(p.data() - m_p.data()) * (m_t.size() + 1) +
                               static_cast<std::size_t>(t.data() - m_t.data());
        if (m_known[at] == kUnknown)
            m_known[at] = MatchWildcardStep(p, t, [this](std::wstring_view p2, std::wstring_view t2) {
                return Call(p2, t2);
            });
        return m_known[at] != 0;
    }

    std::wstring_view m_p, m_t;
    std::vector<std::int8_t> m_known;
};

inline bool MatchWildcardRemembering(std::wstring_view p, std::wstring_view t)
{
    return CRememberingMatcher(p, t).Match();
}

} // namespace reference

#include "engine/pattern_match.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The matcher is defined by a recursion that tries, for every star, each
// later position of the name whose character equals the one after the star,
// and a recursive call may itself negate its result. Taken literally that
// costs time exponential in the number of stars. The result of a call only
// depends on where the rest of the pattern and the rest of the name begin,
// and calls begin only at the start, after a star, or after a leading '~'/'!'
// of such a rest. So every such call is computed once, bottom-up, from the
// end of the pattern backwards: no recursion, no deep stack, whatever the
// pattern holds.
namespace {

constexpr wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
constexpr bool SameFolded(wchar_t a, wchar_t b) { return Fold(a) == Fold(b); }
constexpr bool IsNegation(wchar_t c) { return c == L'~' || c == L'!'; }

class CWildcardTable {
public:
    CWildcardTable(std::wstring_view pattern, std::wstring_view name) : m_p(pattern), m_t(name) {}

    bool Match()
    {
        const std::size_t m = m_p.size(), n = m_t.size();
        if (m == 0 || n == 0)
            return false;
        // Leading negations of the whole pattern apply to the name as given.
        std::size_t a = 0;
        bool negate = false;
        while (a < m && IsNegation(m_p[a])) {
            negate = !negate;
            ++a;
        }
        if (a == m)
            return negate; // the rest is empty: that call is false
        BuildRows(a);
        return negate != Call(a, 0);
    }

private:
    // Fills the rows of every position at which a recursive call can begin
    // (after a star, or after a negation that itself begins such a call),
    // from the last one back to `first`.
    void BuildRows(std::size_t first)
    {
        const std::size_t m = m_p.size(), n = m_t.size();
        m_nonStar.assign(m + 1, 0);
        for (std::size_t i = m; i-- > 0;)
            m_nonStar[i] = m_nonStar[i + 1] + (m_p[i] != L'*');

        m_row.assign(m + 1, -1);
        std::int32_t rows = 0;
        for (std::size_t i = first; i < m; ++i)
            if (m_p[i] == L'*' ? i + 1 < m : (IsNegation(m_p[i]) && m_row[i] >= 0 && i + 1 < m))
                m_row[i + 1] = rows++;
        const std::size_t width = n + 1;
        m_call.assign(static_cast<std::size_t>(rows) * width, 0);
        m_any.assign(static_cast<std::size_t>(rows) * width, 0);

        for (std::size_t a = m; a-- > first;) {
            if (m_row[a] < 0)
                continue;
            std::uint8_t* call = &m_call[static_cast<std::size_t>(m_row[a]) * width];
            std::uint8_t* any = &m_any[static_cast<std::size_t>(m_row[a]) * width];
            // any[b]: some position x >= b holds the character at a, compared
            // plainly, and the call there matches.
            for (std::size_t b = n; b-- > 0;) {
                call[b] = Call(a, b);
                any[b] = (call[b] && SameFolded(m_t[b], m_p[a])) || any[b + 1];
            }
        }
    }

    // The call on the pattern from a and the name from b; every call it
    // depends on begins later in the pattern and is already in its row.
    bool Call(std::size_t a, std::size_t b) const
    {
        const std::size_t m = m_p.size(), n = m_t.size();
        if (a >= m || b >= n)
            return false;
        if (IsNegation(m_p[a]))
            return !Stored(m_call, a + 1, b);
        if (n - b < m_nonStar[a])
            return false;
        for (std::size_t i = 0;; ++i) {
            if (a + i == m || b + i == n)
                return b + i == n;
            const wchar_t c = m_p[a + i];
            if (c == L'?')
                continue;
            if (c == L'*') {
                const std::size_t j = a + i + 1;
                return j == m || Stored(m_any, j, b + i);
            }
            if (!SameFolded(c, m_t[b + i]))
                return false;
        }
    }

    bool Stored(const std::vector<std::uint8_t>& table, std::size_t a, std::size_t b) const
    {
        if (a >= m_p.size() || b >= m_t.size())
            return false;
        return table[static_cast<std::size_t>(m_row[a]) * (m_t.size() + 1) + b] != 0;
    }

    std::wstring_view m_p, m_t;
    std::vector<std::size_t> m_nonStar;
    std::vector<std::int32_t> m_row;
    std::vector<std::uint8_t> m_call, m_any;
};

// Without a star nothing recurses but the negations: one walk.
bool MatchWithoutStar(std::wstring_view p, std::wstring_view t)
{
    bool negate = false;
    std::size_t a = 0;
    while (a < p.size() && IsNegation(p[a])) {
        negate = !negate;
        ++a;
    }
    p.remove_prefix(a);
    bool matched = !p.empty() && p.size() == t.size();
    for (std::size_t i = 0; matched && i < p.size(); ++i)
        matched = p[i] == L'?' || SameFolded(p[i], t[i]);
    return negate != matched;
}

} // namespace

bool MatchWildcard(std::wstring_view pattern, std::wstring_view name)
{
    if (pattern.empty() || name.empty())
        return false;
    if (pattern.find(L'*') == std::wstring_view::npos)
        return MatchWithoutStar(pattern, name);
    return CWildcardTable(pattern, name).Match();
}

bool MatchPatternList(std::wstring_view name, std::wstring_view patternList)
{
    while (!patternList.empty()) {
        const std::size_t end = patternList.find(L';');
        const std::wstring_view token = patternList.substr(0, end);
        if (!token.empty() && MatchWildcard(token, name))
            return true;
        if (end == std::wstring_view::npos)
            break;
        patternList.remove_prefix(end + 1);
    }
    return false;
}

bool IsProcessEligible(std::wstring_view name, std::wstring_view inclusions, std::wstring_view exclusions)
{
    return MatchPatternList(name, inclusions) && !MatchPatternList(name, exclusions);
}

#include "engine/pattern_match.h"

#include <algorithm>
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

// The tables of one matching, reused from call to call on each thread: the
// engine matches every process name in every cycle.
struct WildcardScratch {
    std::vector<wchar_t> name;           // folded
    std::vector<std::size_t> nonStar;    // non-'*' characters from each position on
    std::vector<std::size_t> segmentEnd; // the next '*' (or the end) from each position
    std::vector<std::int32_t> row;       // row of a position where calls begin, or -1
    std::vector<std::uint8_t> negated;   // the position follows a negation (its row is read whole)
    std::vector<std::uint8_t> call, any;
};

class CWildcardTable {
public:
    CWildcardTable(std::wstring_view pattern, std::wstring_view name, WildcardScratch& scratch)
        : m_p(pattern), m_t(name), m_m(pattern.size()), m_n(name.size()), m_s(scratch)
    {
    }

    bool Match()
    {
        // Leading negations of the whole pattern apply to the name as given.
        std::size_t a = 0;
        bool negate = false;
        while (a < m_m && IsNegation(m_p[a])) {
            negate = !negate;
            ++a;
        }
        if (a == m_m)
            return negate; // the rest is empty: that call is false
        return negate != FirstCall(a);
    }

private:
    // Fills the rows of every position at which a recursive call can begin
    // (after a star, or after a negation that itself begins such a call),
    // from the last one back to `first`.
    // The call at the start: its first segment decides most names without
    // any table ("*", "name*", a mismatch before the first star).
    bool FirstCall(std::size_t a)
    {
        std::size_t nonStar = 0;
        for (std::size_t i = a; i < m_m; ++i)
            nonStar += m_p[i] != L'*';
        if (m_n < nonStar)
            return false;
        const std::size_t end = std::min(m_p.find(L'*', a), m_m);
        for (std::size_t i = a; i < end; ++i)
            if (m_p[i] != L'?' && Fold(m_p[i]) != Fold(m_t[i - a]))
                return false;
        const std::size_t e = end - a;
        if (e == m_n)
            return true;
        if (end == m_m)
            return false;
        if (end + 1 == m_m)
            return true;
        BuildRows(a);
        return Call(a, 0);
    }

    void BuildRows(std::size_t first)
    {
        const std::size_t m = m_m, n = m_n, width = n + 1;
        m_s.name.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            m_s.name[i] = Fold(m_t[i]);
        m_s.nonStar.assign(m + 1, 0);
        m_s.segmentEnd.assign(m + 1, m);
        for (std::size_t i = m; i-- > 0;) {
            m_s.nonStar[i] = m_s.nonStar[i + 1] + (m_p[i] != L'*');
            m_s.segmentEnd[i] = m_p[i] == L'*' ? i : m_s.segmentEnd[i + 1];
        }
        m_s.row.assign(m + 1, -1);
        m_s.negated.assign(m + 1, 0);
        std::int32_t rows = 0;
        for (std::size_t i = first; i + 1 < m; ++i) {
            if (m_p[i] == L'*') {
                m_s.row[i + 1] = rows++;
            } else if (IsNegation(m_p[i]) && m_s.row[i] >= 0) {
                m_s.row[i + 1] = rows++;
                m_s.negated[i + 1] = 1;
            }
        }
        m_s.call.assign(static_cast<std::size_t>(rows) * width, 0);
        m_s.any.assign(static_cast<std::size_t>(rows) * width, 0);

        for (std::size_t a = m; a-- > first;) {
            if (m_s.row[a] < 0)
                continue;
            std::uint8_t* call = Row(m_s.call, a);
            std::uint8_t* any = Row(m_s.any, a);
            const wchar_t self = Fold(m_p[a]);
            // Calls from a star begin only where the name holds the character
            // at a, compared plainly; a row after a negation is read whole.
            const bool whole = m_s.negated[a] != 0;
            for (std::size_t b = n; b-- > 0;) {
                const bool same = m_s.name[b] == self;
                call[b] = (whole || same) && Call(a, b);
                // any[b]: a call at some x >= b that starts on that character matches.
                any[b] = (call[b] && same) || any[b + 1];
            }
        }
    }

    // The call on the pattern from a and the name from b. Every call it
    // depends on begins later in the pattern and is already in its row.
    bool Call(std::size_t a, std::size_t b) const
    {
        if (a >= m_m || b >= m_n)
            return false;
        if (IsNegation(m_p[a]))
            return !Stored(m_s.call, a + 1, b);
        if (m_n - b < m_s.nonStar[a])
            return false;
        // The pattern's characters up to the next star, one for one; the
        // length check leaves the name long enough for them.
        const std::size_t end = m_s.segmentEnd[a], length = end - a;
        for (std::size_t i = 0; i < length; ++i)
            if (m_p[a + i] != L'?' && Fold(m_p[a + i]) != m_s.name[b + i])
                return false;
        const std::size_t e = b + length;
        if (e == m_n)
            return true; // the name is used up; only stars are left
        if (end == m_m)
            return false; // the pattern ran out before the name
        return end + 1 == m_m || Stored(m_s.any, end + 1, e);
    }

    std::uint8_t* Row(std::vector<std::uint8_t>& table, std::size_t a)
    {
        return &table[static_cast<std::size_t>(m_s.row[a]) * (m_n + 1)];
    }

    bool Stored(const std::vector<std::uint8_t>& table, std::size_t a, std::size_t b) const
    {
        if (a >= m_m || b >= m_n)
            return false;
        return table[static_cast<std::size_t>(m_s.row[a]) * (m_n + 1) + b] != 0;
    }

    std::wstring_view m_p, m_t;
    std::size_t m_m, m_n;
    WildcardScratch& m_s;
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
    thread_local WildcardScratch scratch;
    return CWildcardTable(pattern, name, scratch).Match();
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

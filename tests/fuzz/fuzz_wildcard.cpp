// The fast name matcher against the literal recursive algorithm: each input
// byte picks a character from an alphabet that exercises every rule; a zero
// byte separates the pattern list from the name. The recursion remembers
// each of its calls, so patterns and names can be long: the fast matcher's
// tables grow with both.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/pattern_match.h"
#include "tests/unit/engine/wildcard_reference.h"

namespace {

constexpr wchar_t kAlphabet[] = {L'a', L'A', L'b', L'B', L'*', L'?', L'!', L'~', L';', L'.', L'\u00e9', L'\u00c9'};
constexpr std::size_t kMaxLength = 300;

bool ReferenceList(std::wstring_view name, std::wstring_view list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(L';', start), list.size());
        if (end > start && reference::MatchWildcardRemembering(list.substr(start, end - start), name))
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::wstring pattern, name;
    std::wstring* target = &pattern;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && target == &pattern) {
            target = &name;
            continue;
        }
        if (target->size() < kMaxLength)
            *target += kAlphabet[data[i] % (sizeof(kAlphabet) / sizeof(kAlphabet[0]))];
    }
    if (MatchWildcard(pattern, name) != reference::MatchWildcardRemembering(pattern, name))
        std::abort();
    if (MatchPatternList(name, pattern) != ReferenceList(name, pattern))
        std::abort();
    return 0;
}

#pragma once
// Which processes the engine works on, decided by executable name alone.
#include <string_view>

// One pattern against one name: '*' any run, '?' one character, a leading
// '~' or '!' negates, ASCII letters compare without case. An empty pattern
// or an empty name never matches.
bool MatchWildcard(std::wstring_view pattern, std::wstring_view name);

// True when some ';'-separated token of the list matches the name. Empty
// tokens do not exist; spaces belong to the tokens.
bool MatchPatternList(std::wstring_view name, std::wstring_view patternList);

// Included by some inclusion and by no exclusion.
bool IsProcessEligible(std::wstring_view name, std::wstring_view inclusions, std::wstring_view exclusions);

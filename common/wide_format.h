#pragma once
// printf-style formatting into a std::wstring, for the short texts of the
// reports and lines (up to 511 characters).
#include <cstdio>
#include <iterator>
#include <string>

inline std::wstring Format(const wchar_t* format, auto... values)
{
    wchar_t text[512];
    std::swprintf(text, std::size(text), format, values...);
    return text;
}

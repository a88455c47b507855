#pragma once
// The comparison form of a dotted four-part version: a.b.c.d as
// a<<24 | b<<16 | c<<8 | d in 32 bits. Parts above 255 spill into the part
// before them (the parts are OR-ed, not added).
#include <cstdint>

// 0 for a null text, one shorter than 7 characters, or one that does not
// begin with a number; parts that are missing count as 0.
std::uint32_t PackVersion(const wchar_t* text);

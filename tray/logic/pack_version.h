#pragma once
// The update server's answer: the version text it sends and the comparison
// form of a dotted four-part version, a.b.c.d as a<<24 | b<<16 | c<<8 | d in
// 32 bits. Parts above 255 spill into the part before them (the parts are
// OR-ed, not added).
#include <cstddef>
#include <cstdint>
#include <string_view>

// The answer's 8-bit text: its bytes up to the first zero byte. The caller
// converts it from the thread's code page.
std::string_view VersionAnswerText(const std::uint8_t* body, std::size_t size);

// 0 for a null text, one shorter than 7 characters, or one that does not
// begin with a number; parts that are missing count as 0.
std::uint32_t PackVersion(const wchar_t* text);

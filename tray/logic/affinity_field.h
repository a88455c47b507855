#pragma once
// How the settings dialog reads and writes its affinity field. No OS calls:
// the tray program and the native tests share it.
#include <cstdint>
#include <string>
#include <string_view>

// The affinity field's text: 16 lower-case hexadecimal digits, zero-padded.
std::wstring FormatAffinityMask(std::uint64_t mask);

enum class HexParseResult {
    Ok,
    NoDigits,  // no hexadecimal digit where the number should start
    Overflow,  // more than 64 bits
};

// Reads the affinity field the way the C library reads an unsigned 64-bit
// number in base 16: leading white space, an optional sign, an optional
// "0x"/"0X", then digits up to the first character that is not one ("ff xyz"
// is 255, "-1" is all ones). Unlike the library it reports text without a
// number and numbers beyond 64 bits instead of turning them into 0 or all
// ones. `mask` is written only on Ok.
HexParseResult ParseAffinityText(std::wstring_view text, std::uint64_t& mask);

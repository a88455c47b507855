#pragma once
// What the settings dialog shows for settings that were never stored, and how
// it reads and writes its affinity field. No OS calls: the tray program and
// the native tests share it.
#include <cstdint>
#include <string>
#include <string_view>

// Bits 0 to processors/2 - 1: the lower half of the logical processors.
std::uint64_t DefaultAffinityMask(std::uint32_t processors);
// Half the logical processors, rounded down.
std::uint32_t DefaultThreadCount(std::uint32_t processors);

inline constexpr std::uint32_t kDefaultRefreshRate = 500;
inline constexpr const wchar_t* kDefaultInclusions = L"*";
inline constexpr const wchar_t* kDefaultExclusions = L"";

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

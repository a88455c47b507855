// The settings dialog's affinity field: its parse against the C library's
// wcstoull in base 16 (which reports no digits through its end pointer and
// too many bits through ERANGE), and every mask it formats reads back as the
// same mask.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "tests/fuzz/fuzz_text.h"
#include "tray/logic/affinity_field.h"

namespace {

HexParseResult Reference(const std::wstring& text, std::uint64_t& mask)
{
    errno = 0;
    wchar_t* end = nullptr;
    const unsigned long long value = std::wcstoull(text.c_str(), &end, 16);
    if (end == text.c_str())
        return HexParseResult::NoDigits;
    if (errno == ERANGE)
        return HexParseResult::Overflow;
    mask = value;
    return HexParseResult::Ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The library reads up to a NUL; the field's text never holds one.
    std::wstring text = WideFromFuzz(data, size);
    text.resize(std::wcslen(text.c_str()));

    std::uint64_t ours = 0x5A5A5A5A5A5A5A5A, reference = 0;
    const HexParseResult result = ParseAffinityText(text, ours);
    if (result != Reference(text, reference))
        std::abort();
    if (result == HexParseResult::Ok && ours != reference)
        std::abort();
    if (result != HexParseResult::Ok && ours != 0x5A5A5A5A5A5A5A5A)
        std::abort(); // the stored mask is kept

    std::uint64_t mask = 0;
    std::memcpy(&mask, data, size < sizeof(mask) ? size : sizeof(mask));
    std::uint64_t back = ~mask;
    if (ParseAffinityText(FormatAffinityMask(mask), back) != HexParseResult::Ok || back != mask)
        std::abort();
    return 0;
}

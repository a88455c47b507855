#include "tray/logic/pack_version.h"

#include <cwchar>
#include <cwctype>

namespace {
// One "%u" conversion as the wide scanf family reads it: white space
// skipped, an optional sign, decimal digits. The value wraps in 32 bits
// instead of overflowing, so any server text gives a defined result.
bool ReadUnsigned(const wchar_t*& p, std::uint32_t& value)
{
    while (std::iswspace(static_cast<wint_t>(*p)))
        ++p;
    const bool negative = *p == L'-';
    if (*p == L'-' || *p == L'+')
        ++p;
    if (*p < L'0' || *p > L'9')
        return false;
    value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = value * 10u + static_cast<std::uint32_t>(*p - L'0');
    if (negative)
        value = 0u - value;
    return true;
}
} // namespace

std::string_view VersionAnswerText(const std::uint8_t* body, std::size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(body), size);
    return bytes.substr(0, bytes.find('\0'));
}

std::uint32_t PackVersion(const wchar_t* text)
{
    if (text == nullptr || std::wcslen(text) < 7)
        return 0;
    std::uint32_t parts[4] = {};
    const wchar_t* p = text;
    // "%u.%u.%u.%u": the first character that does not fit ends the reading.
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != L'.')
            break;
        if (!ReadUnsigned(p, parts[i]))
            break;
    }
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

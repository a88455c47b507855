#include "tray/pack_version.h"

#include <cwchar>

std::uint32_t PackVersion(const wchar_t* text)
{
    if (text == nullptr || std::wcslen(text) < 7)
        return 0;
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::swscanf(text, L"%u.%u.%u.%u", &a, &b, &c, &d);
    return static_cast<std::uint32_t>((a << 24) | (b << 16) | (c << 8) | d);
}

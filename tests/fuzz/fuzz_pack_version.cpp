// The update answer from its bytes to the packed version: cut at the first
// zero byte, widened, packed. Widening here maps each byte to the code unit of
// the same number, which is what every ANSI code page does for the ASCII that
// a version is made of. The packing is checked against the C library's
// swscanf with "%u.%u.%u.%u" (numbers longer than the library reads without
// saturating are first written as their 32-bit remainder, the wrap the
// packing promises), and a formatted version must pack back to its parts.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "tray/logic/pack_version.h"

namespace {

std::wstring Widen(std::string_view text)
{
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// Every run of more than 9 digits as its value modulo 2^32.
std::wstring WrapLongNumbers(const std::wstring& text)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        if (!std::iswdigit(static_cast<wint_t>(text[i]))) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        unsigned long long value = 0;
        for (; end < text.size() && std::iswdigit(static_cast<wint_t>(text[end])); ++end)
            value = (value * 10 + static_cast<unsigned>(text[end] - L'0')) % 0x100000000ull;
        out += end - i > 9 ? std::to_wstring(value) : text.substr(i, end - i);
        i = end;
    }
    return out;
}

std::uint32_t Reference(const std::wstring& text)
{
    if (text.size() < 7)
        return 0;
    unsigned parts[4] = {};
    std::swscanf(WrapLongNumbers(text).c_str(), L"%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = Widen(VersionAnswerText(data, size));
    if (text.find(L'\0') != std::wstring::npos)
        std::abort();
    if (PackVersion(text.c_str()) != Reference(text))
        std::abort();

    if (size >= 4) {
        wchar_t version[32];
        std::swprintf(version, 32, L"%u.%u.%u.%u", data[0], data[1], data[2], data[3]);
        const std::uint32_t packed = (std::uint32_t{data[0]} << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        if (std::wcslen(version) >= 7 && PackVersion(version) != packed)
            std::abort();
    }
    return 0;
}

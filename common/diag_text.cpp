#include "common/diag_text.h"

#include <algorithm>

std::wstring StripLineBreaks(std::wstring_view text)
{
    std::wstring out(text);
    std::erase(out, L'\n');
    std::erase(out, L'\r');
    return out;
}

std::wstring TrimErrorDescription(std::wstring_view text)
{
    auto end = std::find_if(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 && c != L'\t'; });
    std::wstring out(text.begin(), end);
    while (!out.empty() && (out.back() == L'.' || out.back() <= 0x20))
        out.pop_back();
    return out;
}

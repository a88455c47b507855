#include "tests/win/support/deadline.h"

#include <cstdio>

DWORD ParseTimeoutScale(const wchar_t* text)
{
    DWORD scale = 0;
    int digits = 0;
    for (; *text; ++text, ++digits) {
        if (*text < (digits == 0 ? L'1' : L'0') || *text > L'9' || digits == 2)
            return 0;
        scale = scale * 10 + static_cast<DWORD>(*text - L'0');
    }
    return scale;
}

DWORD TimeoutScale()
{
    static const DWORD scale = [] {
        wchar_t text[8] = {};
        const DWORD length = GetEnvironmentVariableW(L"VELMO_TIMEOUT_SCALE", text, 8);
        if (length == 0)
            return DWORD{1};
        // A text too long for the buffer leaves it empty and returns its size.
        const DWORD parsed = length < 8 ? ParseTimeoutScale(text) : 0;
        if (parsed != 0)
            return parsed;
        fwprintf(stderr, L"VELMO_TIMEOUT_SCALE is not a whole number from 1 to 99; the deadlines stay as written\n");
        return DWORD{1};
    }();
    return scale;
}

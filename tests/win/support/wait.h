#pragma once
// Waiting for a condition with a deadline, never for a fixed time.
#include <windows.h>

#include <functional>

#include "tests/win/support/deadline.h"

// Polls until the condition holds (true) or the time is up (false).
inline bool WaitUntil(DWORD milliseconds, const std::function<bool()>& condition)
{
    const ULONGLONG deadline = GetTickCount64() + ScaledDeadline(milliseconds);
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(50);
    }
}

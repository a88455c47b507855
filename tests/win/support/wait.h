#pragma once
// Waiting for a condition with a deadline, never for a fixed time.
#include <windows.h>

#include <functional>

// Polls until the condition holds (true) or the time is up (false).
inline bool WaitUntil(DWORD milliseconds, const std::function<bool()>& condition)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(50);
    }
}

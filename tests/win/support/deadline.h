#pragma once
// Deadlines of the Windows tests are written as on a quiet machine and
// stretched by VELMO_TIMEOUT_SCALE, the one scale of every test deadline
// (scripts/timeout-scale.sh sets it for every run under Wine). A deadline is
// only reached when something is wrong, so a long one costs nothing when
// things go well. Without the variable the deadlines stay as written.
#include <windows.h>

#include <algorithm>
#include <chrono>

// The scale, a whole number from 1 to 99, read once.
DWORD TimeoutScale();

// The scale a text gives, or 0 when it is not a whole number from 1 to 99.
DWORD ParseTimeoutScale(const wchar_t* text);

// A deadline in milliseconds as it applies here; INFINITE stays INFINITE.
inline DWORD ScaledDeadline(DWORD milliseconds)
{
    if (milliseconds == INFINITE)
        return INFINITE;
    const ULONGLONG scaled = static_cast<ULONGLONG>(milliseconds) * TimeoutScale();
    return scaled < INFINITE ? static_cast<DWORD>(scaled) : INFINITE - 1;
}

inline std::chrono::milliseconds ScaledDeadline(std::chrono::milliseconds deadline)
{
    return deadline * TimeoutScale();
}

// How long a window may take to answer a message while its program waits
// for a service to start or stop: a second on a quiet machine, stretched
// like a deadline, but at most half the service client's shortest wait
// (ten looks 500 ms apart), so that a window whose own thread waited would
// still stay silent for longer and be caught.
inline DWORD AnswerDeadline() { return std::min<DWORD>(ScaledDeadline(1000), 2500); }

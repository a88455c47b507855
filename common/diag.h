#pragma once
// Trace output shared by both programs: the debugger stream or the console.
#include <cstdint>

// Where LogPrint writes: the debugger stream exactly when no bit other than
// bit 1 is set (0 and 2), the console for anything else.
using LogTarget = std::uint32_t;

// Formats like wvsprintfW (at most 1,023 characters, no floating point) and
// writes to the target. Use %ls for wide and %hs for narrow strings so the
// same format prints the same text on every platform.
void LogPrint(LogTarget target, const wchar_t* format, ...);

// Reports that `operation` has just failed, with the thread's last error and
// the system's one-line description of it.
void LogLastError(LogTarget target, const wchar_t* operation);

#ifdef _WIN32
// Free-form trace to the debugger stream, no length limit, text unchanged.
void DebugPrint(const wchar_t* format, ...);
#endif

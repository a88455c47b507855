/*
 * Formats trace and log lines and sends them to the debugger or to standard output. Text for the
 * debugger also goes to TeeTrace, and LogLastError goes through LogPrint, so its lines share that
 * function's length limit and choice of target.
 */
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/win32/trace_tee.h"

void DebugPrint(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it works on a copy and leaves the original for the
    // real formatting.
    va_list copy;
    va_copy(copy, args);
    int length = _vscwprintf(format, copy);
    va_end(copy);
    std::wstring text;
    if (length > 0) {
        // One more character makes room for the terminator, and the second resize drops it again:
        // 5 characters take 6, then 5.
        text.resize(static_cast<std::size_t>(length) + 1);
        _vsnwprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    OutputDebugStringW(text.c_str());
    TeeTrace(text);
}

void LogPrint(LogTarget target, const wchar_t* format, ...)
{
    wchar_t buffer[4096] = {};
    va_list args;
    va_start(args, format);
    wvsprintfW(buffer, format, args);
    va_end(args);
    // wvsprintfW stops at 1,024 characters with the terminator; make the cut
    // explicit so the result never depends on how a runtime ends a long text.
    buffer[kLogPrintMaxChars] = L'\0';

    if (IsDebuggerTarget(target)) {
        const std::wstring text = StripLineBreaks(buffer);
        OutputDebugStringW(text.c_str());
        TeeTrace(text);
    } else {
        // The finished text is passed as an argument, so a percent sign in it is not taken as a
        // format.
        wprintf(L"%ls", buffer);
    }
}

void LogLastError(LogTarget target, const wchar_t* operation)
{
    // Read before anything else, as later calls may replace the thread's error code.
    DWORD code = GetLastError();
    wchar_t text[256] = {};
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 256, nullptr);
    std::wstring description = length ? TrimErrorDescription(text) : std::wstring();
    LogPrint(target, kLastErrorFormat, operation, static_cast<int>(code), description.c_str());
}

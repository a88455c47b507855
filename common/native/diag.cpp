#include <cstdarg>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/native/trace_sink.h"

namespace {
TraceSink g_debuggerSink;
TraceSink g_consoleSink;
thread_local std::uint32_t g_lastError = 0;

std::wstring FormatV(const wchar_t* format, va_list args)
{
    // Nearly every message fits the stack buffer; a longer one is formatted
    // whole on the heap and cut by the caller.
    wchar_t small[kLogPrintMaxChars + 1];
    va_list copy;
    va_copy(copy, args);
    int written = std::vswprintf(small, std::size(small), format, copy);
    va_end(copy);
    if (written >= 0)
        return std::wstring(small, static_cast<std::size_t>(written));

    // vswprintf also fails on text it cannot convert (a narrow argument that
    // is no valid multibyte text): give up at a size no message reaches.
    constexpr std::size_t kLargestMessage = 1 << 20;
    for (std::vector<wchar_t> buffer(2 * std::size(small)); buffer.size() <= kLargestMessage;
         buffer.resize(buffer.size() * 2)) {
        va_copy(copy, args);
        written = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (written >= 0)
            return std::wstring(buffer.data(), static_cast<std::size_t>(written));
    }
    return std::wstring();
}
} // namespace

void SetTraceSinks(TraceSink debugger, TraceSink console)
{
    g_debuggerSink = std::move(debugger);
    g_consoleSink = std::move(console);
}

void SetNativeLastError(std::uint32_t code) { g_lastError = code; }
std::uint32_t GetNativeLastError() { return g_lastError; }

void LogPrint(LogTarget target, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = FormatV(format, args);
    va_end(args);
    if (text.size() > kLogPrintMaxChars)
        text.resize(kLogPrintMaxChars);

    if (IsDebuggerTarget(target)) {
        if (g_debuggerSink)
            g_debuggerSink(StripLineBreaks(text));
    } else if (g_consoleSink) {
        g_consoleSink(text);
    }
}

void LogLastError(LogTarget target, const wchar_t* operation)
{
    // No system message table natively: the description is empty.
    LogPrint(target, kLastErrorFormat, operation, static_cast<int>(GetNativeLastError()), L"");
}

#pragma once
// The text rules of the trace output, free of any OS call.
#include <string>
#include <string_view>

#include "common/diag.h"

// LogPrint's formatter writes at most this many characters.
inline constexpr std::size_t kLogPrintMaxChars = 1023;

inline bool IsDebuggerTarget(LogTarget target) { return (target & ~LogTarget{2}) == 0; }

// The debugger stream gets no line breaks: every LF goes, then every CR.
std::wstring StripLineBreaks(std::wstring_view text);

// The system's error text as one short line: cut at the first control
// character other than tab, then trailing '.' and blanks stripped.
std::wstring TrimErrorDescription(std::wstring_view text);

// The format of LogLastError's line.
inline constexpr const wchar_t* kLastErrorFormat = L"\n  WARNING: %ls failed with error %d (%ls)";

// Stored text as a line may show it: each control character (U+0000 to
// U+001F, U+007F to U+009F) becomes "\uXXXX" with four upper-case hex
// digits, so a value read from the registry cannot break a line, ring a
// bell or hide what follows it. Everything else is kept.
std::wstring EscapeControls(std::wstring_view text);

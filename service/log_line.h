#pragma once
// What one trace message becomes in the service's log file, free of any OS
// call: each line stamped with the local time, UTF-8, CR LF line ends.
#include <cstdint>
#include <string>
#include <string_view>

// The local time of a message, as the clock gives it.
struct LogTime {
    unsigned year;
    unsigned month;
    unsigned day;
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned milliseconds;
};

// Every non-empty run of text between line breaks (LF, CR, or CR LF) gives
// one line "YYYY-MM-DD HH:MM:SS.mmm <text>\r\n"; a text of line breaks only
// gives nothing. Characters that are no valid UTF-16 or code point become
// U+FFFD.
std::string FormatLogLines(const LogTime& time, std::wstring_view text);

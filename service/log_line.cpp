/*
 * Turns one trace message into the bytes for the log file. FormatLogLines builds one stamp for the
 * whole message, cuts the text at line breaks and passes each piece to AppendText, which hands
 * single code points to AppendUtf8. No state is kept between calls, so a surrogate pair split over
 * two messages becomes two replacement characters.
 */
#include "service/log_line.h"

#include <cstdio>

namespace {

// Does not check c: AppendText has already replaced surrogates and values above 0x10FFFF, which
// have no valid UTF-8 form.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 on Windows, UTF-32 natively: a pair of surrogates is one character
// either way, anything left over is no character.
void AppendText(std::string& out, std::wstring_view text)
{
    constexpr char32_t kReplacement = 0xFFFD;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
            // The ++i consumes the low half, or it would be replaced as a stray next: D83D DE00
            // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
}

} // namespace

std::string FormatLogLines(const LogTime& time, std::wstring_view text)
{
    // Seven values of up to ten digits, seven separators and the terminator take 78.
    char stamp[80]; // room for any unsigned values, not only a real time
    std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02u %02u:%02u:%02u.%03u ", time.year, time.month, time.day,
                  time.hour, time.minute, time.second, time.milliseconds);
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring_view::npos)
            end = text.size();
        if (end > start) {
            out += stamp;
            AppendText(out, text.substr(start, end - start));
            out += "\r\n";
        }
        // Steps over one break character; the LF of a CR LF then gives an empty run, which is
        // skipped.
        start = end + 1;
    }
    return out;
}

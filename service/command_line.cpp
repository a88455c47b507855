#include "service/command_line.h"

#include <string_view>

namespace {

// ASCII letters only, as the switches are ASCII: no locale decides a match.
bool EqualsIgnoringAsciiCase(std::wstring_view text, std::wstring_view word)
{
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != word[i])
            return false;
    }
    return true;
}

} // namespace

ServiceCommand ParseServiceCommand(const wchar_t* firstArgument)
{
    if (!firstArgument || (firstArgument[0] != L'-' && firstArgument[0] != L'/'))
        return ServiceCommand::RunService;
    std::wstring_view name(firstArgument + 1);
    if (EqualsIgnoringAsciiCase(name, L"install"))
        return ServiceCommand::Install;
    if (EqualsIgnoringAsciiCase(name, L"remove"))
        return ServiceCommand::Remove;
    return ServiceCommand::Unknown;
}

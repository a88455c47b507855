/*
 * Turns the service program's arguments into a command and checks the option that may follow it.
 * The first argument only selects the command; the two option parsers look at the second one and
 * return false for text they do not accept, leaving the message to the caller.
 */
#include "service/command_line.h"

#include <string_view>

#include "common/engine_settings.h"

ServiceCommand ParseServiceCommand(const wchar_t* firstArgument)
{
    // The null test comes first because the others read a character. An empty string has only its
    // terminator there and also means RunService.
    if (!firstArgument || (firstArgument[0] != L'-' && firstArgument[0] != L'/'))
        return ServiceCommand::RunService;
    std::wstring_view name(firstArgument + 1);
    if (EqualsIgnoringAsciiCase(name, L"install"))
        return ServiceCommand::Install;
    if (EqualsIgnoringAsciiCase(name, L"remove"))
        return ServiceCommand::Remove;
    if (EqualsIgnoringAsciiCase(name, L"status"))
        return ServiceCommand::Status;
    if (EqualsIgnoringAsciiCase(name, L"explain"))
        return ServiceCommand::Explain;
    if (EqualsIgnoringAsciiCase(name, L"config"))
        return ServiceCommand::Config;
    if (EqualsIgnoringAsciiCase(name, L"set"))
        return ServiceCommand::Set;
    if (EqualsIgnoringAsciiCase(name, L"topology"))
        return ServiceCommand::Topology;
    if (EqualsIgnoringAsciiCase(name, L"remove-profile"))
        return ServiceCommand::RemoveProfile;
    return ServiceCommand::Unknown;
}

bool ParseStatusOption(const wchar_t* secondArgument, bool& json)
{
    json = false;
    if (!secondArgument)
        return true;
    // The text after the first character is looked at only once that character is a switch sign,
    // so an empty argument is not read past its end.
    json = (secondArgument[0] == L'-' || secondArgument[0] == L'/') &&
           EqualsIgnoringAsciiCase(secondArgument + 1, L"json");
    return json;
}

bool ParseExplainSeconds(const wchar_t* secondArgument, unsigned& seconds)
{
    seconds = kDefaultExplainSeconds;
    if (!secondArgument)
        return true;
    std::wstring_view text(secondArgument);
    // Five digits are enough for 86400 and keep the sum at 99999 or less, so it cannot overflow.
    if (text.empty() || text.size() > 5)
        return false;
    unsigned value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    if (value == 0 || value > kMaxExplainSeconds)
        return false;
    seconds = value;
    return true;
}

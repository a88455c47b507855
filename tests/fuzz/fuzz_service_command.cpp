// velmosvc's first argument against every spelling the switches have: '-' or
// '/', then the word with each of its letters in either case. Anything else
// that starts like a switch is unknown; anything that does not is no switch.
// The same text as -explain's duration must be a number from 1 to 86400
// written in plain digits.
#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>

#include "service/command_line.h"
#include "tests/fuzz/fuzz_text.h"

namespace {

std::set<std::wstring> Spellings(const std::wstring& word)
{
    std::set<std::wstring> all;
    for (std::size_t caseBits = 0; caseBits < (std::size_t{1} << word.size()); ++caseBits) {
        std::wstring spelled = word;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (caseBits & (std::size_t{1} << i))
                spelled[i] = static_cast<wchar_t>(spelled[i] - L'a' + L'A');
        all.insert(L"-" + spelled);
        all.insert(L"/" + spelled);
    }
    return all;
}

ServiceCommand Reference(const wchar_t* argument)
{
    static const std::set<std::wstring> install = Spellings(L"install");
    static const std::set<std::wstring> remove = Spellings(L"remove");
    static const std::set<std::wstring> status = Spellings(L"status");
    static const std::set<std::wstring> explain = Spellings(L"explain");
    static const std::set<std::wstring> config = Spellings(L"config");
    static const std::set<std::wstring> set = Spellings(L"set");
    static const std::set<std::wstring> topology = Spellings(L"topology");
    if (!argument || (argument[0] != L'-' && argument[0] != L'/'))
        return ServiceCommand::RunService;
    if (install.count(argument))
        return ServiceCommand::Install;
    if (remove.count(argument))
        return ServiceCommand::Remove;
    if (status.count(argument))
        return ServiceCommand::Status;
    if (explain.count(argument))
        return ServiceCommand::Explain;
    if (config.count(argument))
        return ServiceCommand::Config;
    if (set.count(argument))
        return ServiceCommand::Set;
    if (topology.count(argument))
        return ServiceCommand::Topology;
    return ServiceCommand::Unknown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An argument is a C string: the fuzz text up to its first NUL.
    const std::wstring text = WideFromFuzz(data, size);
    if (ParseServiceCommand(text.c_str()) != Reference(text.c_str()))
        std::abort();
    if (ParseServiceCommand(nullptr) != ServiceCommand::RunService)
        std::abort();

    unsigned seconds = 0;
    const std::wstring argument(text.c_str());
    const bool digits =
        !argument.empty() && argument.size() <= 5 && argument.find_first_not_of(L"0123456789") == std::wstring::npos;
    const unsigned long value = digits ? std::wcstoul(argument.c_str(), nullptr, 10) : 0;
    const bool valid = digits && value >= 1 && value <= kMaxExplainSeconds;
    if (ParseExplainSeconds(text.c_str(), seconds) != valid || seconds != (valid ? value : kDefaultExplainSeconds))
        std::abort();
    return 0;
}

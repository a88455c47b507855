// The tray program's switch scan against a position-by-position search: the
// first switch of the fixed order found anywhere in the command line wins.
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_text.h"
#include "tray/logic/tray_switches.h"

namespace {

bool OccursAt(std::wstring_view text, std::size_t at, std::wstring_view word)
{
    for (std::size_t i = 0; i < word.size(); ++i)
        if (at + i >= text.size() || text[at + i] != word[i])
            return false;
    return true;
}

bool Occurs(std::wstring_view text, std::wstring_view word)
{
    for (std::size_t at = 0; at < text.size(); ++at)
        if (OccursAt(text, at, word))
            return true;
    return false;
}

TraySwitch Reference(std::wstring_view commandLine)
{
    const std::pair<std::wstring_view, TraySwitch> order[] = {
        {L"-install", TraySwitch::Install},       {L"-uninstall", TraySwitch::Uninstall},
        {L"-updateprep", TraySwitch::UpdatePrep}, {L"-terminate", TraySwitch::Terminate},
        {L"-stop", TraySwitch::Stop},             {L"-start", TraySwitch::Start},
        {L"-tray", TraySwitch::Tray},
    };
    for (const auto& [word, id] : order)
        if (Occurs(commandLine, word))
            return id;
    return TraySwitch::None;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::wstring text = WideFromFuzz(data, size);
    if (FindTraySwitch(text) != Reference(text))
        std::abort();
    return 0;
}

#include "tray/logic/tray_switches.h"

namespace {
struct SwitchText {
    const wchar_t* text;
    TraySwitch id;
};
// The order decides: "-install" before "-tray", "-uninstall" before "-stop".
constexpr SwitchText kSwitches[] = {
    {L"-install", TraySwitch::Install},     {L"-uninstall", TraySwitch::Uninstall},
    {L"-updateprep", TraySwitch::UpdatePrep}, {L"-terminate", TraySwitch::Terminate},
    {L"-stop", TraySwitch::Stop},           {L"-start", TraySwitch::Start},
    {L"-tray", TraySwitch::Tray},
};
} // namespace

TraySwitch FindTraySwitch(std::wstring_view commandLine)
{
    for (const SwitchText& s : kSwitches)
        if (commandLine.find(s.text) != std::wstring_view::npos)
            return s.id;
    return TraySwitch::None;
}

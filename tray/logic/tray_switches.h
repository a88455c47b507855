#pragma once
// The tray program's maintenance switches, found in its whole command line.
#include <string_view>

enum class TraySwitch { None, Install, Uninstall, UpdatePrep, Terminate, Stop, Start, Tray };

// The first switch of the fixed order that occurs anywhere in the text,
// case-sensitively and inside longer words too.
TraySwitch FindTraySwitch(std::wstring_view commandLine);

#include "tray/tray_globals.h"

std::wstring g_strLatestVersion = L"0.0.0.0";
HANDLE g_hUpdateCheckDoneEvent = nullptr;
HANDLE g_hUpdateAvailableEvent = nullptr;

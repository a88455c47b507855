#pragma once
// Process-wide state of the tray program that its threads hand to each other.
#include <windows.h>

#include <string>

// The newest version text the update server gave; "0.0.0.0" until then.
// Written only by the update-check thread before it signals its event.
extern std::wstring g_strLatestVersion;
// Auto-reset: an update check has ended and g_strLatestVersion is ready.
extern HANDLE g_hUpdateCheckDoneEvent;
// Manual-reset: the last finished check found a newer version.
extern HANDLE g_hUpdateAvailableEvent;

#pragma once
// Process-wide state of the tray program that its threads hand to each other.
#include <windows.h>

#include <string>

// The newest version text the update server gave (g_strLatestVersion);
// "0.0.0.0" until then. Written only by the update-check thread before it
// signals its event. A check that outlives the next one could still be
// writing when the tray reads: both go through these two, under one lock,
// and nothing else reaches the text.
void SetLatestVersion(std::wstring version);
std::wstring GetLatestVersion();
// Auto-reset: an update check has ended and the latest version is ready.
extern HANDLE g_hUpdateCheckDoneEvent;
// Manual-reset: the last finished check found a newer version.
extern HANDLE g_hUpdateAvailableEvent;

#pragma once
// Process-wide state that the tray program's start-up sets for its windows.
#include <windows.h>

inline constexpr int kTrayStringChars = 384;

extern HINSTANCE g_hInstance;
extern wchar_t g_szTitle[kTrayStringChars];
extern wchar_t g_szWindowClass[kTrayStringChars];
extern bool g_bStartInTray;

// The entry point's work, apart from the process: the exit code.
int RunTrayProgram(HINSTANCE hInstance);

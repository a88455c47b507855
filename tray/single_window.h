#pragma once
// Windows of which a process shows one at a time (the settings dialog, the
// status window, the profiles dialog, the CPU picker): each claims its slot
// when it is created, and a second one brings the first forward instead.
#include <windows.h>

#include <atomic>

// True when `window` now holds the slot. Otherwise `trace` is written, the
// window that holds it comes to the front (restored if minimised), and the
// caller ends its own window at once.
bool ClaimSingleWindow(std::atomic<HWND>& slot, HWND window, const wchar_t* trace);

// Frees the slot if `window` holds it.
void ReleaseSingleWindow(std::atomic<HWND>& slot, HWND window);

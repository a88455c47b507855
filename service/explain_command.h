#pragma once
// velmosvc -explain [seconds]: the engine with the stored settings on a
// machine it may only look at; each cycle's ranking and what it would pin
// and release are printed. Returns the exit code: 0, or the Win32 error.
#include <windows.h>

DWORD ExplainEngine(const wchar_t* secondsArgument);

#pragma once
// velmosvc -status [-json]: what the running service is doing, for people or
// for scripts. Returns the exit code: 0 when the service runs and answered,
// else the Win32 error.
#include <windows.h>

DWORD ShowStatus(const wchar_t* option);

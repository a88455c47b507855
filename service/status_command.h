#pragma once
// velmosvc -status [-json]: what the running service is doing, for people or
// for scripts. Returns the exit code: 0 when the service runs and answered,
// else the Win32 error.
#include <windows.h>

#include "common/win32/status_client.h"

// 0 when the service answered that its engine runs; the Win32 error of a
// failed query; ERROR_BAD_CONFIGURATION (1610) when the engine refused its
// settings and ERROR_SERVICE_SPECIFIC_ERROR (1066) when it stopped on a
// failure of its own, as the service stays running in both.
DWORD StatusExitCode(const StatusReport& report);

DWORD ShowStatus(const wchar_t* option);

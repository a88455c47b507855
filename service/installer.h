#pragma once
// Registers velmosvc with the SCM and removes it again, with the console
// texts of the command line. Each returns the exit code: 0 on success, else
// the Win32 error code of the failure.
#include <windows.h>

DWORD InstallService();
DWORD RemoveService();

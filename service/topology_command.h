#pragma once
// velmosvc -topology [-json]: the machine's logical processors (core, SMT
// sibling, efficiency class, last-level cache, node, package, group) and
// each preset with its mask. Returns the exit code: 0, or the Win32 error.
#include <windows.h>

DWORD ShowTopology(const wchar_t* option);

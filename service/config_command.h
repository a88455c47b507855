#pragma once
// velmosvc -config and -set: the stored settings as a table, and one of
// them changed from a script.
#include <windows.h>

// Prints every setting: how it is stored, the value in effect at the next
// start (defaults and this machine's limits applied) and where that came
// from. 0, or the registry's error.
DWORD ShowConfig();

// Checks `value` against the setting's table row and stores it with the
// row's type; prints what it stored. ERROR_INVALID_PARAMETER for an unknown
// name or a bad value (nothing stored), otherwise the registry's error.
DWORD SetSetting(const wchar_t* name, const wchar_t* value);

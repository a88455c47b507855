#pragma once
// velmosvc -config, -set and -remove-profile: the stored settings as a
// table, one of them changed from a script, a profile removed.
#include <windows.h>

// Prints every setting: how it is stored, the value in effect at the next
// start (defaults and this machine's limits applied) and where that came
// from. 0, or the registry's error.
DWORD ShowConfig();

// Checks `value` against the setting's table row and stores it with the
// row's type; prints what it stored. ERROR_INVALID_PARAMETER for an unknown
// name or a bad value (nothing stored), otherwise the registry's error.
// A profile's value is named Profiles\NAME\SETTING; its key is made when
// missing.
DWORD SetSetting(const wchar_t* name, const wchar_t* value);

// velmosvc -remove-profile NAME: the profile's key and values deleted.
// ERROR_FILE_NOT_FOUND when there is no such profile, ERROR_INVALID_PARAMETER
// without a name, otherwise the registry's error.
DWORD RemoveProfileCommand(const wchar_t* name);

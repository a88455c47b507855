#pragma once
// The per-program profiles under HKLM\Software\Velmorin\Profiles, one key
// each: read as the service reads them, written and removed as velmosvc
// -set, -remove-profile and the tray's profiles dialog change them.
#include <windows.h>

#include <string>
#include <vector>

#include "common/engine_settings.h"

// The key of a profile below the settings key: "Profiles\<name>".
std::wstring ProfileKeyPath(const std::wstring& name);

// Every profile, in their stable order (SortProfilesByName); none when the
// Profiles key is absent. Absent values are 0 or empty; a name that cannot
// be a profile's (CheckProfileName) is left out.
std::vector<ProfileSettings> ReadProfiles(HKEY root);

// Stores every value of the profile (creating its key); a mask or thread
// count of 0 is stored as absent. A failed write leaves the registry's error
// for GetLastError; values written before it stay.
bool WriteProfile(HKEY root, const ProfileSettings& profile);

// Deletes the profile's key and its values: NO_ERROR, ERROR_FILE_NOT_FOUND
// when there is no such profile, or the registry's error.
LSTATUS RemoveProfile(HKEY root, const std::wstring& name);

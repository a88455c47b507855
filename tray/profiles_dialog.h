#pragma once
// The profiles dialog ("Profiles..." in the tray menu): the per-program
// profiles under HKLM\Software\Velmorin\Profiles in a list, with Add, Edit and
// Remove. It only writes the registry: the running service reloads its
// settings when the key changes, so a change applies at once. One at a time
// per process.
#include <windows.h>

#include "common/product.h"

inline constexpr const wchar_t* kProfilesDialogTitle = VELMO_PRODUCT_NAME L" profiles";

// Runs one profiles dialog until it is closed; the parameter is not used.
// When one is open already, that one is brought to the front instead and the
// thread ends at once.
DWORD WINAPI ProfilesDialogThread(LPVOID);

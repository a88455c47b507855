#pragma once
// velmosvc's entry as a source of the Application event log: where Event
// Viewer finds the texts of its entries (the message table inside the
// program itself). Each returns NO_ERROR or the registry's error code.
#include <windows.h>

// The source key with the program as its message file, for every entry type
// the service writes (error, warning, information).
DWORD RegisterEventMessageFile(const wchar_t* programPath);

// Deletes the source key; one that is not there is no failure.
DWORD RemoveEventMessageFile();

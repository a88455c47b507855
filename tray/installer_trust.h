#pragma once
// Whether a downloaded installer may be started: a valid Authenticode
// signature, a chain to a trusted root under the Authenticode policy, and the
// expected publisher as the signer.
#include <windows.h>

#include <string>

// Checks the file open as hFile (named path); on failure prints why.
bool IsInstallerTrusted(HANDLE hFile, const std::wstring& path, const std::wstring& publisher);

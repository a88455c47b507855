#pragma once
// Saving the downloaded installer so that the file that is checked is the
// file that is started: the folder must be a real folder, an existing file is
// replaced rather than written through, and the saved file is then held open
// against writers and deleters until the installer has been started
// (HoldRealFolder first).
#include <windows.h>

#include <string>
#include <vector>

#include "common/win32/real_file.h"
#include "common/win32/unique_handle.h"

enum class SaveResult { Saved, CannotCreate, CannotWrite };
// Removes whatever is at path, creates a new file there and writes the body.
SaveResult SaveNewFile(const std::wstring& path, const std::vector<BYTE>& body, FileIdentity& identity);

// Opens the saved file for reading, shared for reading only (no writer, no
// delete or rename) and without following a link; fails unless it is the
// file with the given identity.
bool HoldSavedFile(const std::wstring& path, const FileIdentity& identity, UniqueKernelHandle& hFile);

#pragma once
// Files and folders a privileged program writes in a place others can also
// write: opened without following links, told apart by their identity.
#include <windows.h>

#include <string>

#include "common/win32/unique_handle.h"

// Identity of a file on its volume, to tell it from one swapped in by name.
struct FileIdentity {
    DWORD volumeSerial = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity and attributes of an open file or folder.
bool ReadIdentity(HANDLE hFile, FileIdentity& identity, DWORD& attributes);

// False when `path`, opened with FILE_FLAG_OPEN_REPARSE_POINT as the handle
// whose attributes are given, is a link or not of the kind asked for.
bool IsRealObject(const std::wstring& path, DWORD handleAttributes, bool directory);

// Opens the folder without following it and holds it against renaming and
// deletion; fails for a link or junction.
bool HoldRealFolder(const std::wstring& folder, UniqueKernelHandle& hFolder);

// Opens `name` inside the folder that `hFolder` holds, never through the
// folder's path, which may lead elsewhere by now; a link at `name` itself is
// not followed where the system allows. `disposition` is FILE_OPEN or
// FILE_OPEN_IF. On failure `error` is the Win32 error.
UniqueKernelHandle OpenInFolder(HANDLE hFolder, const wchar_t* name, ACCESS_MASK access, ULONG disposition,
                                DWORD& error);

// True when the open file is a plain file with no link anywhere on its way:
// no reparse tag on the handle, and its final path that of the held folder
// followed by `name` (Wine shows a link to a file only there).
bool IsPlainFileInFolder(HANDLE hFile, HANDLE hFolder, const wchar_t* name);

// Gives the open file (opened with DELETE) the name `newName` in the held
// folder, replacing a file of that name. On failure `error` is the Win32
// error.
bool RenameInFolder(HANDLE hFile, HANDLE hFolder, const wchar_t* newName, DWORD& error);

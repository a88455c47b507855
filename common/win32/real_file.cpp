#include "common/win32/real_file.h"

#include <winternl.h>

#include <vector>

namespace {

UNICODE_STRING CountedName(const wchar_t* name)
{
    const auto bytes = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(name)};
}

// The path the system resolves the open object to; empty when unknown.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length); // the size it needs, terminator included
    }
}

} // namespace

bool ReadIdentity(HANDLE hFile, FileIdentity& identity, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(hFile, &info))
        return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    attributes = info.dwFileAttributes;
    return true;
}

bool IsRealObject(const std::wstring& path, DWORD handleAttributes, bool directory)
{
    // Windows reports the link on the handle; Wine reports a link only by
    // its path. Either one is enough to refuse it.
    const DWORD pathAttributes = GetFileAttributesW(path.c_str());
    for (DWORD attributes : {handleAttributes, pathAttributes}) {
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directory)
            return false;
    }
    return true;
}

bool HoldRealFolder(const std::wstring& folder, UniqueKernelHandle& hFolder)
{
    // Listing access, not just attributes, so that the missing delete sharing
    // counts: an attributes-only handle takes no part in sharing checks.
    hFolder.reset(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity identity;
    DWORD attributes = 0;
    if (!hFolder || !ReadIdentity(hFolder.get(), identity, attributes) || !IsRealObject(folder, attributes, true)) {
        hFolder.reset();
        return false;
    }
    return true;
}

// The system's own call: no Win32 call opens or renames relative to a
// folder handle.
UniqueKernelHandle OpenInFolder(HANDLE hFolder, const wchar_t* name, ACCESS_MASK access, ULONG disposition,
                                DWORD& error)
{
    UNICODE_STRING counted = CountedName(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, hFolder, nullptr);
    IO_STATUS_BLOCK io = {};
    HANDLE file = nullptr;
    const NTSTATUS status =
        NtCreateFile(&file, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        error = RtlNtStatusToDosError(status);
        return {};
    }
    error = NO_ERROR;
    return UniqueKernelHandle(file);
}

bool IsPlainFileInFolder(HANDLE hFile, HANDLE hFolder, const wchar_t* name)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(hFile, FileAttributeTagInfo, &tag, sizeof(tag)) || tag.ReparseTag != 0 ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return false;
    const std::wstring folder = FinalPath(hFolder);
    const std::wstring expected = folder + L"\\" + name;
    return !folder.empty() &&
           CompareStringOrdinal(FinalPath(hFile).c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool RenameInFolder(HANDLE hFile, HANDLE hFolder, const wchar_t* newName, DWORD& error)
{
    const std::size_t nameBytes = wcslen(newName) * sizeof(wchar_t);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFORMATION) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = hFolder;
    info->FileNameLength = static_cast<ULONG>(nameBytes);
    memcpy(info->FileName, newName, nameBytes);
    IO_STATUS_BLOCK io = {};
    const NTSTATUS status = NtSetInformationFile(hFile, &io, info, static_cast<ULONG>(buffer.size()),
                                                 FileRenameInformation);
    error = NT_SUCCESS(status) ? NO_ERROR : RtlNtStatusToDosError(status);
    return NT_SUCCESS(status);
}

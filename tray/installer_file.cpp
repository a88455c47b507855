#include "tray/installer_file.h"

namespace {

bool ReadIdentity(HANDLE hFile, FileIdentity& identity, DWORD& attributes)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(hFile, &info))
        return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    attributes = info.dwFileAttributes;
    return true;
}

} // namespace

bool HoldRealFolder(const std::wstring& folder, UniqueKernelHandle& hFolder)
{
    // Listing access, not just attributes, so that the missing delete sharing
    // counts: an attributes-only handle takes no part in sharing checks.
    hFolder.reset(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity identity;
    DWORD handleAttributes = 0;
    if (!hFolder || !ReadIdentity(hFolder.get(), identity, handleAttributes))
        return false;
    // Windows reports the link on the handle; Wine reports a linked folder
    // only by its path. Either one is enough to refuse it.
    DWORD pathAttributes = GetFileAttributesW(folder.c_str());
    for (DWORD attributes : {handleAttributes, pathAttributes}) {
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            hFolder.reset();
            return false;
        }
    }
    return true;
}

SaveResult SaveNewFile(const std::wstring& path, const std::vector<BYTE>& body, FileIdentity& identity)
{
    // Deleting removes only the name: a link planted there is dropped, and
    // what it pointed to is never written.
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
        return SaveResult::CannotCreate;
    UniqueKernelHandle hFile(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile)
        return SaveResult::CannotCreate;
    DWORD written = 0;
    if (!WriteFile(hFile.get(), body.data(), static_cast<DWORD>(body.size()), &written, nullptr) ||
        written != body.size())
        return SaveResult::CannotWrite;
    DWORD attributes = 0;
    return ReadIdentity(hFile.get(), identity, attributes) ? SaveResult::Saved : SaveResult::CannotWrite;
}

bool HoldSavedFile(const std::wstring& path, const FileIdentity& identity, UniqueKernelHandle& hFile)
{
    hFile.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileIdentity held;
    DWORD attributes = 0;
    if (!hFile || !ReadIdentity(hFile.get(), held, attributes) || !(held == identity) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        hFile.reset();
        return false;
    }
    return true;
}

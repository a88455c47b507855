#include "common/win32/real_file.h"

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

#include "tray/installer_file.h"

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

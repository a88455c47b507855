#pragma once
// Where the Windows tests find the helper programs built beside them.
#include <windows.h>

#include <string>

inline std::wstring TestBinFolder()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// Drives the tray program's update code against a test server, for the
// end-to-end update tests:
//   update_probe.exe check BASE_URL              prints the check's outcome
//   update_probe.exe install BASE_URL PUBLISHER  exit 0 when the installer started
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "tray/update.h"

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"check") == 0) {
        HANDLE hDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        CheckForUpdate(hDone, argv[2]);
        if (WaitForSingleObject(hDone, 0) == WAIT_OBJECT_0)
            std::wprintf(L"signalled %ls\n", GetLatestVersion().c_str());
        else
            std::wprintf(L"not signalled\n");
        CloseHandle(hDone);
        return 0;
    }
    if (argc == 4 && std::wcscmp(argv[1], L"install") == 0) {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        return DownloadAndRunInstaller({argv[2], argv[3], temp}) ? 0 : 1;
    }
    std::fwprintf(stderr, L"usage: update_probe check BASE_URL | install BASE_URL PUBLISHER\n");
    return 2;
}

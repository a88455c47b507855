#include <windows.h>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "tray/installer_file.h"
#include "tray/installer_trust.h"
#include "tray/update.h"

namespace {

std::wstring TempFolder()
{
    std::wstring folder(4096, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    folder.resize(length < folder.size() ? length : 0);
    return folder;
}

bool LaunchInstaller(const std::wstring& path)
{
    DebugPrint(L"Launching installer ...");
    std::wstring commandLine = L"\"" + path + L"\" /S";
    DebugPrint(L"Launching %ls -- command line: %ls", path.c_str(), commandLine.c_str());

    CSettingsStore userSettings(HKEY_CURRENT_USER);
    userSettings.WriteBool(kUpdateFinishedValueName, true);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        DebugPrint(L"ERROR Launching %ls", path.c_str());
        userSettings.WriteBool(kUpdateFinishedValueName, false);
        return false;
    }
    UniqueKernelHandle thread(process.hThread);
    UniqueKernelHandle child(process.hProcess);
    return true;
}

} // namespace

bool DownloadAndRunInstaller(const InstallerSource& source)
{
    std::wstring folder = source.tempFolder + L"\\" + kInstallerFolderName;
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\" + kInstallerFileName;
    DebugPrint(L"Download save path: %ls", path.c_str());

    std::vector<BYTE> body;
    std::wstring url = source.baseUrl + kInstallerPath;
    if (!DownloadFile(url.c_str(), body) || body.empty()) {
        DebugPrint(L"ERROR downloading file");
        return false;
    }

    // The elevated tray program writes into a folder the user can change:
    // hold the folder and then the file so that nothing can be swapped in
    // between the signature check and the start.
    UniqueKernelHandle hFolder;
    FileIdentity identity;
    SaveResult saved = HoldRealFolder(folder, hFolder) ? SaveNewFile(path, body, identity) : SaveResult::CannotCreate;
    if (saved == SaveResult::CannotCreate) {
        DebugPrint(L"ERROR creating file");
        return false;
    }
    if (saved == SaveResult::CannotWrite) {
        DebugPrint(L"ERROR writing file");
        return false;
    }
    UniqueKernelHandle hFile;
    if (!HoldSavedFile(path, identity, hFile)) {
        DebugPrint(L"ERROR installer file changed after writing");
        return false;
    }
    if (!IsInstallerTrusted(hFile.get(), path, source.publisher))
        return false;
    return LaunchInstaller(path);
}

bool DownloadAndRunInstaller()
{
    return DownloadAndRunInstaller({kUpdateBaseUrl, kUpdatePublisher, TempFolder()});
}

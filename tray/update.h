#pragma once
// The update check and the download and start of a newer installer.
#include <windows.h>

#include <string>
#include <vector>

#include "common/product.h"
#include "tray/logic/pack_version.h"
#include "tray/tray_globals.h"

// Build settings: where updates come from and whose signature the installer
// must carry.
extern const wchar_t* const kUpdateBaseUrl;
extern const wchar_t* const kUpdatePublisher;

inline constexpr const wchar_t* kVersionInfoPath = L"/versioninfo/velmorin/";
inline constexpr const wchar_t* kInstallerPath = L"/files/velmorinsetup.exe";
inline constexpr const wchar_t* kInstallerFolderName = VELMO_PRODUCT_NAME;
inline constexpr const wchar_t* kInstallerFileName = L"velmorinsetup.exe";

// Thread procedure of one check against the configured server; the argument
// is the event to signal when GetLatestVersion has the new text.
DWORD WINAPI UpdateCheckThread(LPVOID doneEvent);
// One check against the server at baseUrl.
void CheckForUpdate(HANDLE doneEvent, const std::wstring& baseUrl);

// GETs the URL; true when the server was reached, with whatever body it sent
// (an error page, an empty body, or the bytes received before the connection
// broke).
bool DownloadFile(const wchar_t* url, std::vector<BYTE>& body);

// Downloads the installer from the configured server into the user's
// temporary folder and starts it silently if its signature is trusted.
bool DownloadAndRunInstaller();

struct InstallerSource {
    std::wstring baseUrl;
    std::wstring publisher;  // the signer's name the installer must carry
    std::wstring tempFolder; // as GetTempPathW gives it, with a trailing backslash
};
bool DownloadAndRunInstaller(const InstallerSource& source);

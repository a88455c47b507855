#include "tray/tray_globals.h"

namespace {
std::wstring g_strLatestVersion = L"0.0.0.0";
SRWLOCK g_latestVersionLock = SRWLOCK_INIT;
} // namespace

void SetLatestVersion(std::wstring version)
{
    AcquireSRWLockExclusive(&g_latestVersionLock);
    g_strLatestVersion.swap(version);
    ReleaseSRWLockExclusive(&g_latestVersionLock);
}

std::wstring GetLatestVersion()
{
    AcquireSRWLockShared(&g_latestVersionLock);
    std::wstring version = g_strLatestVersion;
    ReleaseSRWLockShared(&g_latestVersionLock);
    return version;
}
HANDLE g_hUpdateCheckDoneEvent = nullptr;
HANDLE g_hUpdateAvailableEvent = nullptr;

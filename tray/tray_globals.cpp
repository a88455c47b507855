#include "tray/tray_globals.h"

#include "common/win32/unique_handle.h"

namespace {
std::wstring g_strLatestVersion = L"0.0.0.0";
SRWLOCK g_latestVersionLock = SRWLOCK_INIT;
} // namespace

void SetLatestVersion(std::wstring version)
{
    SrwExclusiveLock lock = LockExclusive(g_latestVersionLock);
    g_strLatestVersion.swap(version);
}

std::wstring GetLatestVersion()
{
    SrwSharedLock lock = LockShared(g_latestVersionLock);
    return g_strLatestVersion;
}
HANDLE g_hUpdateCheckDoneEvent = nullptr;
HANDLE g_hUpdateAvailableEvent = nullptr;

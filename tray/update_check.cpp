#include <windows.h>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/settings_store.h"
#include "tray/update.h"

namespace {

// The answer is 8-bit text in the thread's code page.
std::wstring WidenAnswer(const std::vector<BYTE>& body)
{
    std::string_view text = VersionAnswerText(body.data(), body.size());
    int length = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

} // namespace

void CheckForUpdate(HANDLE doneEvent, const std::wstring& baseUrl)
{
    ResetEvent(doneEvent);
    CSettingsStore userSettings(HKEY_CURRENT_USER);
    if (userSettings.GetBool(kUpdateChecksDisabledValueName)) {
        SetEvent(doneEvent);
        return;
    }
    std::vector<BYTE> body;
    std::wstring url = baseUrl + kVersionInfoPath;
    if (!DownloadFile(url.c_str(), body) || body.empty() || body[0] == 0) {
        DebugPrint(L"ERROR checking update");
        return;
    }
    SetLatestVersion(WidenAnswer(body));
    SetEvent(doneEvent);
}

DWORD WINAPI UpdateCheckThread(LPVOID doneEvent)
{
    CheckForUpdate(static_cast<HANDLE>(doneEvent), kUpdateBaseUrl);
    return 0;
}

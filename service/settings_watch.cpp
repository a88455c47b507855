#include "service/settings_watch.h"

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "service/read_settings.h"
#include "service/setting_types.h"

namespace {

// A burst of writes (a script setting several values, the dialog storing
// all of its fields) is read once, after it has settled.
constexpr DWORD kSettleMs = 500;

bool Arm(HKEY key, HANDLE changed)
{
    const LSTATUS status =
        RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
    if (status != ERROR_SUCCESS)
        DebugPrint(L"ERROR Settings are no longer watched: RegNotifyChangeKeyValue failed w/err 0x%08lx",
                   static_cast<unsigned long>(status));
    return status == ERROR_SUCCESS;
}

} // namespace

void WatchSettingsKey(HANDLE stopEvent, HANDLE endEvent, const std::function<void(const EngineSettings&)>& apply,
                      const std::function<void(const std::wstring&)>& tellWarning)
{
    UniqueHKey key;
    if (const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr,
                                               REG_OPTION_NON_VOLATILE, KEY_NOTIFY, nullptr, key.put(), nullptr);
        status != ERROR_SUCCESS) {
        DebugPrint(L"ERROR Settings are not watched: the key could not be opened w/err 0x%08lx",
                   static_cast<unsigned long>(status));
        return;
    }
    UniqueKernelHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!changed) {
        DebugPrint(L"ERROR Settings are not watched: CreateEvent failed w/err 0x%08lx", GetLastError());
        return;
    }
    const HANDLE handles[] = {stopEvent, endEvent, changed.get()};
    const DWORD kChanged = WAIT_OBJECT_0 + 2;
    if (!Arm(key.get(), changed.get()))
        return;
    for (;;) {
        if (WaitForMultipleObjects(3, handles, FALSE, INFINITE) != kChanged)
            return;
        // Armed again before anything is read: a write from here on is seen.
        DWORD waited = kChanged;
        while (waited == kChanged) {
            if (!Arm(key.get(), changed.get()))
                return;
            waited = WaitForMultipleObjects(3, handles, FALSE, kSettleMs);
        }
        if (waited != WAIT_TIMEOUT)
            return;
        // A fresh store: nothing of an earlier read is cached.
        CSettingsStore settings(HKEY_LOCAL_MACHINE);
        DebugPrint(L"Settings changed in the registry: reading them again");
        WarnAboutStoredTypes(settings, tellWarning);
        apply(ReadEngineSettings(settings, ReadTrace::Silent));
    }
}

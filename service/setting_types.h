#pragma once
// Stored settings of another registry type than their readers expect. The
// readers take the bytes as they come (a text "1" under a number reads as
// 49), so such a value is told, not silently obeyed.
#include <functional>
#include <string>

#include "common/stored_settings.h"
#include "common/win32/settings_store.h"

// REG_DWORD, REG_QWORD or REG_SZ: how a setting of this reading is stored.
DWORD RegistryType(SettingReading reading);
// "REG_SZ", "REG_BINARY", ..., or "type N" for one without a name.
std::wstring RegistryTypeName(DWORD type);

// Traces a warning for each such setting, in the worker's read order, and
// hands the same text to `alsoTell`.
void WarnAboutStoredTypes(CSettingsStore& settings, const std::function<void(const std::wstring&)>& alsoTell);

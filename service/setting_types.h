#pragma once
// Stored settings of another registry type than their readers expect. The
// readers take the bytes as they come (a text "1" under a number reads as
// 49), so such a value is told, not silently obeyed.
#include <functional>
#include <string>

#include "common/win32/settings_store.h"

// Traces a warning for each such setting, in the worker's read order, and
// hands the same text to `alsoTell`.
void WarnAboutStoredTypes(CSettingsStore& settings, const std::function<void(const std::wstring&)>& alsoTell);

#pragma once
// Changes to the settings key while the service runs.
#include <windows.h>

#include <functional>

#include "common/engine_settings.h"

// Waits for changes under HKLM\Software\Velmorin (values and subkeys) until
// `stopEvent` or `endEvent` is signalled. Changes that come within half a
// second of each other count as one; then the settings are read again and
// handed to `apply`, and the stored types checked as at a start (their
// warnings go to `tellWarning`).
void WatchSettingsKey(HANDLE stopEvent, HANDLE endEvent, const std::function<void(const EngineSettings&)>& apply,
                      const std::function<void(const std::wstring&)>& tellWarning);

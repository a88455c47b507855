#pragma once
// The engine's stored settings, read as the service reads them at its start.
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/win32/settings_store.h"

// Whatever is absent is 0, false or empty text; the engine puts its own
// defaults in their place.
struct EngineSettings {
    bool enableDLM = false;
    std::uint64_t prioritizedAffinity = 0;
    DWORD threadCount = 0;
    DWORD refreshRate = 0;
    bool applyNumaFix = false;
    std::wstring inclusions;
    std::wstring exclusions;
};

// Reads them in the service's order, with its trace line for each.
EngineSettings ReadEngineSettings(CSettingsStore& settings);

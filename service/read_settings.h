#pragma once
// The engine's stored settings, read as the service reads them at its start.
#include "common/engine_settings.h"
#include "common/win32/settings_store.h"

enum class ReadTrace { AtStart, Silent };

// Reads them in the service's order, at a start with its trace line for
// each, then the profiles. Whatever is absent is 0, false or empty text; the engine puts its
// own defaults in their place.
EngineSettings ReadEngineSettings(CSettingsStore& settings, ReadTrace trace = ReadTrace::AtStart);

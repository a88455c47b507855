#pragma once
// The engine's OS interface on the real Win32 calls. Stateless: one object
// serves every engine of the process.
#include "engine/engine_os.h"

IEngineOs& GetWin32EngineOs();

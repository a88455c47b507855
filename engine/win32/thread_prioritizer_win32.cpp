/*
 * Supplies the two constructors that need no interface argument, by delegating with
 * GetWin32EngineOs().
 */
#include "engine/thread_prioritizer.h"
#include "engine/win32/win32_engine_os.h"

CThreadPrioritizer::CThreadPrioritizer() : CThreadPrioritizer(GetWin32EngineOs()) {}

CThreadPrioritizer::CThreadPrioritizer(const EngineSettings& settings)
    : CThreadPrioritizer(GetWin32EngineOs(), settings)
{
}

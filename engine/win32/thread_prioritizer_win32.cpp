#include "engine/thread_prioritizer.h"
#include "engine/win32/win32_engine_os.h"

CThreadPrioritizer::CThreadPrioritizer() : CThreadPrioritizer(GetWin32EngineOs()) {}

CThreadPrioritizer::CThreadPrioritizer(bool applyNumaFix, bool enableDLM, std::uint32_t refreshRate,
                                       std::uint32_t threadCount, std::uint64_t prioritizedAffinity,
                                       const std::wstring& inclusions, const std::wstring& exclusions)
    : CThreadPrioritizer(GetWin32EngineOs(), applyNumaFix, enableDLM, refreshRate, threadCount, prioritizedAffinity,
                         inclusions, exclusions)
{
}

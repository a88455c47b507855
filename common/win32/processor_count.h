#pragma once
// The machine's logical processors, as the system reports them.
#include <windows.h>

#include <cstdint>

using SystemInfoQuery = void(WINAPI*)(LPSYSTEM_INFO info);

// `query`: GetSystemInfo, or a simulated machine's in tests.
inline std::uint32_t ProcessorCount(SystemInfoQuery query = GetSystemInfo)
{
    SYSTEM_INFO info = {};
    query(&info);
    return info.dwNumberOfProcessors;
}

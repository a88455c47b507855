#pragma once
// The machine's logical processors, as the system reports them.
#include <windows.h>

#include <cstdint>

inline std::uint32_t ProcessorCount()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

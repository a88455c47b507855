#pragma once
// velmosvc -topology [-json]: the machine's logical processors (core, SMT
// sibling, efficiency class, last-level cache, node, package, group) and
// each preset with its mask. Returns the exit code: 0, or the Win32 error.
#include <windows.h>

#include <cstdint>
#include <string>

DWORD ShowTopology(const wchar_t* option);

// "The prioritized processors are 16 logical processors: 8 cores, both
// threads of each, all on the 96 MB cache", in the words of -topology, for
// a mask of group 0 on this machine.
std::wstring PrioritizedProcessorsText(std::uint64_t mask);

#pragma once
// Named choices of processors computed from the machine's topology, and the
// words that say what a mask is on this machine. Presets are masks of group
// 0, the group the prioritized mask stands for: choosing one only fills in
// that mask.
#include <cstdint>
#include <string>
#include <vector>

#include "common/cpu_topology.h"

// A preset leaving fewer than these is flagged before it is used.
inline constexpr unsigned kPresetMinProcessors = 4;
inline constexpr unsigned kPresetMinCores = 2;

// "Largest cache" only when one last-level cache is at least this many
// bytes larger than every other and at least kLargestCacheFactor times
// its size.
inline constexpr std::uint64_t kLargestCacheMinExtra = 16ull << 20;
inline constexpr std::uint64_t kLargestCacheFactor = 2;

struct CpuPreset {
    const wchar_t* name = L"";
    std::uint64_t mask = 0;  // 0: this machine has no such preset
    std::wstring why;        // why not, when mask is 0
    std::wstring caution;    // the safeguard's words, empty when it has room
};

// In this order: "Fastest cores", "Largest cache", "One thread per core",
// "Fastest cores, one thread each", "Largest cache, one thread per core".
std::vector<CpuPreset> ComputePresets(const CpuTopology& topology);

// What the processors of a group-0 mask are in the machine's words, as
// "16 logical processors: 8 cores, both threads of each, all on the 96 MB
// cache".
std::wstring DescribeMask(const CpuTopology& topology, std::uint64_t mask);

// "96 MB", or "512 KB" when not a whole number of megabytes.
std::wstring CacheSizeText(std::uint64_t bytes);

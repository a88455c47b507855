#pragma once
// Named choices of processors computed from the machine's topology, and the
// words that say what a selection is on this machine. A preset takes its
// processors from every processor group; its group 0 part is also kept as
// the one 64-bit mask that PriotizedAffinity stands for.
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
    std::uint64_t mask = 0;             // its processors in group 0
    std::vector<GroupAffinity> groups;  // in every group; empty: this machine has no such preset
    std::wstring why;                   // why not, when groups is empty
    std::wstring caution;               // the safeguard's words, empty when it has room
};

// In this order: "Fastest cores", "Largest cache", "One thread per core",
// "Fastest cores, one thread each", "Largest cache, one thread per core".
std::vector<CpuPreset> ComputePresets(const CpuTopology& topology);

// What the processors of a group-0 mask are in the machine's words, as
// "16 logical processors: 8 cores, both threads of each, all on the 96 MB
// cache".
std::wstring DescribeMask(const CpuTopology& topology, std::uint64_t mask);

// The same of a selection over several groups, counted across them; one
// that spans more than one group ends ", in 2 processor groups".
std::wstring DescribeSelection(const CpuTopology& topology, const std::vector<GroupAffinity>& selection);

// "96 MB", or "512 KB" when not a whole number of megabytes.
std::wstring CacheSizeText(std::uint64_t bytes);

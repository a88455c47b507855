#pragma once
// Processor use of one thread between two samplings, in hundredths of a
// percent of one logical processor (10000 = one whole processor).
#include <cstdint>

#include "engine/engine_os.h"

// Processor time the thread used between the two readings, in unsigned
// 64-bit arithmetic that wraps, as the counters do.
inline std::uint64_t BusyTime(const ThreadTimes& previous, const ThreadTimes& now)
{
    return (now.KernelTime - previous.KernelTime) + (now.UserTime - previous.UserTime);
}

// The use of `busy` over `elapsed`; the quotient is kept as its low 32 bits.
// No elapsed time means no measurable use. Most threads of a machine did not
// run since the last look: they cost no division.
inline std::uint32_t UsageOf(std::uint64_t busy, std::uint64_t elapsed)
{
    if (elapsed == 0 || busy == 0)
        return 0;
    return static_cast<std::uint32_t>(busy * 10000 / elapsed);
}

inline std::uint32_t ComputeUsage(const ThreadTimes& previous, const ThreadTimes& now, std::uint64_t nowTime,
                                  std::uint64_t lastCycleEnd)
{
    return UsageOf(BusyTime(previous, now), nowTime - lastCycleEnd);
}

// The largest busy time, over `elapsed` (not 0), up to which UsageOf neither
// wraps nor loses high bits: threads read over the same elapsed time rank in
// the order of their busy times up to it, and it fits 32 bits.
inline std::uint32_t LargestOrderedBusyTime(std::uint64_t elapsed)
{
    // Below 2^32 the product does not wrap; the quotient fits when
    // busy * 10000 < 2^32 * elapsed.
    if (elapsed >= 10000)
        return 0xFFFFFFFF;
    return static_cast<std::uint32_t>(((elapsed << 32) - 1) / 10000);
}

// The least busy time whose use over `elapsed` is at least `usage`, for a
// usage that some busy time up to LargestOrderedBusyTime reached (so that
// the product does not wrap).
inline std::uint64_t LeastBusyTimeFor(std::uint32_t usage, std::uint64_t elapsed)
{
    return (usage * elapsed + 9999) / 10000;
}

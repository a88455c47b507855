#pragma once
// Processor use of one thread between two samplings, in hundredths of a
// percent of one logical processor (10000 = one whole processor).
#include <cstdint>

#include "engine/engine_os.h"

// Unsigned 64-bit arithmetic that wraps, as the counters do; the quotient is
// kept as its low 32 bits. No elapsed time means no measurable use. Most
// threads of a machine did not run since the last look: they cost no
// division.
inline std::uint32_t ComputeUsage(const ThreadTimes& previous, const ThreadTimes& now, std::uint64_t nowTime,
                                  std::uint64_t lastCycleEnd)
{
    const std::uint64_t busy = (now.KernelTime - previous.KernelTime) + (now.UserTime - previous.UserTime);
    const std::uint64_t elapsed = nowTime - lastCycleEnd;
    if (elapsed == 0 || busy == 0)
        return 0;
    return static_cast<std::uint32_t>(busy * 10000 / elapsed);
}

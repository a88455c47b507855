// The real GetLogicalProcessorInformationEx through the program's parser:
// the processors it lists are the ones GetSystemInfo counts, and every one
// of them sits in exactly one core.
#include <gtest/gtest.h>

#include "common/win32/processor_count.h"
#include "common/win32/processor_topology.h"

TEST(ProcessorTopologyTest, RealCallAgreesWithTheSystemInfo)
{
    const TopologyResult result = QueryProcessorTopology();
    ASSERT_TRUE(result.ok) << std::string(result.error.begin(), result.error.end());
    const CpuTopology& topology = result.topology;
    EXPECT_EQ(topology.processors.size(), ProcessorCount());
    ASSERT_FALSE(topology.groupMasks.empty());
    DWORD_PTR processMask = 0, systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    EXPECT_EQ(topology.groupMasks[0], static_cast<std::uint64_t>(systemMask));
    std::vector<unsigned> coresOf(topology.processors.size(), 0);
    for (const TopologyCore& core : topology.cores) {
        for (std::uint32_t p : core.processors)
            ++coresOf[p];
    }
    EXPECT_EQ(coresOf, std::vector<unsigned>(topology.processors.size(), 1u));
}

#include "tools/chip_standin.h"

#include <windows.h>

#include <bit>
#include <cstring>
#include <vector>

#include "common/cpu_topology.h"
#include "common/sim/simulated_chips.h"
#include "common/win32/processor_topology.h"
#include "tray/affinity_dialog.h"

namespace {

// The chip in place, read by the stand-ins below from any thread while it
// lives; set before they are put in place and cleared after.
std::vector<std::uint8_t> g_buffer;
CpuTopology g_topology;

BOOL WINAPI ChipProcessorInformation(LOGICAL_PROCESSOR_RELATIONSHIP relationship,
                                     PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX buffer, PDWORD length)
{
    if (relationship != RelationAll || !length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = static_cast<DWORD>(g_buffer.size());
    if (!buffer || *length < size) {
        *length = size;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, g_buffer.data(), size);
    *length = size;
    return TRUE;
}

// The processors of group 0 (those a process of the chip sees), of one NUMA
// node or, with kAnyNode, of all.
constexpr int kAnyNode = -1;

std::uint64_t GroupZeroProcessors(int node)
{
    std::uint64_t mask = 0;
    for (const TopologyProcessor& p : g_topology.processors) {
        if (p.group == 0 && (node == kAnyNode || p.node == static_cast<std::uint32_t>(node)))
            mask |= std::uint64_t{1} << p.number;
    }
    return mask;
}

void WINAPI ChipSystemInfo(LPSYSTEM_INFO info)
{
    GetSystemInfo(info);
    const std::uint64_t processors = GroupZeroProcessors(kAnyNode);
    info->dwActiveProcessorMask = static_cast<DWORD_PTR>(processors);
    info->dwNumberOfProcessors = static_cast<DWORD>(std::popcount(processors));
}

BOOL WINAPI ChipNodeProcessorMask(UCHAR node, PULONGLONG mask)
{
    if (node >= g_topology.nodeCount)
        return FALSE;
    *mask = GroupZeroProcessors(node);
    return TRUE;
}

} // namespace

ChipStandIn::ChipStandIn(const char* chip)
{
    std::vector<std::uint8_t> buffer = SimulatedChipBuffer(chip);
    TopologyResult result = ReadTopology(buffer.data(), buffer.size());
    if (!result.ok)
        return;
    g_buffer = std::move(buffer);
    g_topology = std::move(result.topology);
    g_pfnGetLogicalProcessorInformationEx = ChipProcessorInformation;
    g_pfnGetSystemInfo = ChipSystemInfo;
    g_pfnGetNumaNodeProcessorMask = ChipNodeProcessorMask;
    m_active = true;
}

ChipStandIn::~ChipStandIn()
{
    if (!m_active)
        return;
    g_pfnGetLogicalProcessorInformationEx = GetLogicalProcessorInformationEx;
    g_pfnGetSystemInfo = GetSystemInfo;
    g_pfnGetNumaNodeProcessorMask = GetNumaNodeProcessorMask;
    g_buffer.clear();
    g_topology = {};
}

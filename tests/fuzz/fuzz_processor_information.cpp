// Any bytes as the processor information buffer: the reader never reads
// outside them; what it accepts writes out and reads back to the same
// records, and those write out to the same bytes again. The model built from
// them keeps every processor in exactly one core, the presets keep to the
// machine's groups (their mask to group 0), and any mask has words.
#include <cstdlib>
#include <cstring>

#include "common/cpu_presets.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void CheckModel(const CpuTopology& topology, std::uint64_t anyMask)
{
    std::vector<unsigned> coresOf(topology.processors.size(), 0);
    for (const TopologyCore& core : topology.cores) {
        Check(!core.processors.empty());
        for (std::uint32_t p : core.processors) {
            Check(p < topology.processors.size());
            ++coresOf[p];
        }
    }
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p) {
        Check(coresOf[p] == 1);
        const TopologyProcessor& processor = topology.processors[p];
        Check(topology.cores[processor.core].processors.size() >= 1);
        Check(processor.cache < static_cast<std::int32_t>(topology.caches.size()));
        Check(topology.groupMasks[processor.group] >> processor.number & 1);
    }
    const std::uint64_t groupZero = topology.groupMasks[0];
    for (const CpuPreset& preset : ComputePresets(topology)) {
        Check((preset.mask & ~groupZero) == 0);
        Check(preset.mask == MaskInGroup(preset.groups, 0));
        Check(FittedToGroups(preset.groups, topology.groupMasks) == preset.groups);
        Check(preset.groups.empty() != preset.why.empty());
    }
    Check(!DescribeMask(topology, anyMask).empty());
    Check(!DescribeSelection(topology, WholeMachine(topology.groupMasks)).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ProcessorInformationResult parsed = ParseProcessorInformation(data, size);
    if (!parsed.ok) {
        Check(parsed.records.empty() && !parsed.error.empty());
        return 0;
    }
    const std::vector<std::uint8_t> bytes = EncodeProcessorInformation(parsed.records);
    const ProcessorInformationResult again = ParseProcessorInformation(bytes.data(), bytes.size());
    Check(again.ok && again.records == parsed.records);
    Check(EncodeProcessorInformation(again.records) == bytes);

    const TopologyResult model = BuildTopology(parsed.records);
    if (!model.ok)
        return 0;
    std::uint64_t anyMask = 0;
    if (size >= 8)
        std::memcpy(&anyMask, data, 8);
    CheckModel(model.topology, anyMask);
    return 0;
}

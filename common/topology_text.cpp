/*
 * Turns a processor topology into text: a table, a JSON object, and single lines about a selection
 * of processors. The table and the JSON walk the same data in the same order, processors by index
 * and then the presets, and share the helpers for masks, classes and the group note, so a change
 * to one of these shows in both. The core and cache indexes held by a processor are followed
 * directly, so they must fit the topology's lists. The functions for single lines take a
 * TopologyResult instead and look at its ok flag before they use the topology.
 */
#include "common/topology_text.h"

#include <cstdio>

#include "common/cpu_presets.h"
#include "common/wide_format.h"

namespace {

// Cuts its result at 127 characters, so it is meant for short pieces with numbers. The longest one
// here, the opening of a processor's object, stays below 100 even with ten-digit numbers. Names
// and descriptions are appended as strings instead and have no such limit.
std::string FormatAscii(const char* format, auto... values)
{
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// "1 core", "2 cores".
std::wstring Counted(std::size_t count, const wchar_t* word)
{
    return Format(L"%zu %ls%ls", count, word, count == 1 ? L"" : L"s");
}

// Always 16 digits with leading zeros, so masks line up in the table: 0xFF becomes
// 00000000000000FF.
std::wstring MaskText(std::uint64_t mask) { return Format(L"%016llX", static_cast<unsigned long long>(mask)); }

// The texts here are this program's own, in ASCII; anything else would be a
// fault, shown as '?' rather than breaking the JSON.
std::string JsonString(const std::wstring& text)
{
    std::string out = "\"";
    for (wchar_t c : text)
        out += c >= 0x20 && c < 0x7F && c != L'"' && c != L'\\' ? static_cast<char>(c) : '?';
    return out + "\"";
}

// An empty text becomes the bare word null, without quotes, so a reader of the JSON can tell
// "nothing to say" from a text.
std::string JsonStringOrNull(const std::wstring& text) { return text.empty() ? "null" : JsonString(text); }

// The other threads of a processor's core: "1", "2,3", or "-".
std::wstring SiblingsText(const CpuTopology& topology, std::uint32_t processor)
{
    // The core's list includes the processor itself, which is skipped. For a core of processors 4
    // and 5, processor 4 gives "5"; a core with one thread leaves the text empty and gives "-".
    std::wstring text;
    for (std::uint32_t other : topology.cores[topology.processors[processor].core].processors) {
        if (other == processor)
            continue;
        text += (text.empty() ? L"" : L",") + std::to_wstring(other);
    }
    return text.empty() ? L"-" : text;
}

// The class belongs to the core, so all threads of one core show the same.
std::uint8_t ClassOf(const CpuTopology& topology, const TopologyProcessor& processor)
{
    return topology.cores[processor.core].efficiencyClass;
}

} // namespace

std::wstring ManagedGroupText(const CpuTopology& topology)
{
    // The empty text is a signal to both callers: the table leaves the line out and the JSON
    // writes null.
    if (topology.groupMasks.size() < 2)
        return {};
    unsigned inGroupZero = 0;
    for (const TopologyProcessor& p : topology.processors)
        inGroupZero += p.group == 0;
    return Format(L"This machine has %u processor groups: PriotizedAffinity names processors of group 0 (%u logical "
                  L"processors), PrioritizedGroupAffinity those of every group.",
                  static_cast<unsigned>(topology.groupMasks.size()), inGroupZero);
}

std::wstring TopologyTable(const CpuTopology& topology)
{
    std::wstring text = Counted(topology.processors.size(), L"logical processor") + L", " +
                        Counted(topology.cores.size(), L"core") + L", " +
                        Counted(topology.packageCount, L"package") + L", " +
                        Counted(topology.nodeCount, L"NUMA node") + L", " +
                        Counted(topology.groupMasks.size(), L"processor group") + L"\n\n";
    // The column widths here must match those of the row format below: 9, 4, 11, 5, 5, 10, 4, 7
    // and 5, with two spaces between.
    text += L"Processor  Core  SMT sibling  Class  Cache  Cache size  Node  Package  Group\n";
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p) {
        const TopologyProcessor& processor = topology.processors[p];
        // A negative cache index means that no cache is known for the processor. It has to be
        // tested before the index is used on the list of caches.
        const std::wstring cache = processor.cache < 0 ? L"-" : std::to_wstring(processor.cache);
        const std::wstring size =
            processor.cache < 0
                ? L"-"
                : CacheSizeText(topology.caches[static_cast<std::size_t>(processor.cache)].sizeBytes);
        text += Format(L"%9u  %4u  %-11ls  %5u  %5ls  %10ls  %4u  %7u  %5u\n", p, processor.core,
                       SiblingsText(topology, p).c_str(), unsigned{ClassOf(topology, processor)}, cache.c_str(),
                       size.c_str(), processor.node, processor.package, unsigned{processor.group});
    }
    text += L"\nPresets (masks of processor group 0):\n";
    const bool groups = topology.groupMasks.size() > 1;
    for (const CpuPreset& preset : ComputePresets(topology)) {
        // Whether a preset exists is read from its groups, not from its mask, because the mask
        // speaks for group 0 alone.
        if (preset.groups.empty()) {
            text += Format(L"  %-36ls none: %ls\n", preset.name, preset.why.c_str());
            continue;
        }
        text += Format(L"  %-36ls %ls  %ls\n", preset.name, MaskText(preset.mask).c_str(),
                       DescribeMask(topology, preset.mask).c_str());
        // The whole preset, where group 0 holds only a part of it.
        if (groups)
            text += L"  " + std::wstring(37, L' ') + L"All groups: " + GroupMasksText(preset.groups) + L"  " +
                    DescribeSelection(topology, preset.groups) + L"\n";
        if (!preset.caution.empty())
            text += Format(L"  %-36ls Caution: %ls\n", L"", preset.caution.c_str());
    }
    const std::wstring managed = ManagedGroupText(topology);
    if (!managed.empty())
        text += L"\n" + managed + L"\n";
    return text;
}

std::string TopologyJson(const CpuTopology& topology)
{
    std::string json = FormatAscii("{\"cores\":%u,\"packages\":%u,\"nodes\":%u,\"groups\":[",
                                   static_cast<unsigned>(topology.cores.size()), topology.packageCount,
                                   topology.nodeCount);
    for (std::size_t g = 0; g < topology.groupMasks.size(); ++g)
        json += (g ? "," : "") + JsonString(MaskText(topology.groupMasks[g]));
    json += "],\"managedGroupNote\":" + JsonStringOrNull(ManagedGroupText(topology)) + ",\"processors\":[";
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p) {
        const TopologyProcessor& processor = topology.processors[p];
        json += FormatAscii("%s{\"processor\":%u,\"group\":%u,\"number\":%u,\"core\":%u,\"siblings\":[", p ? "," : "",
                            p, unsigned{processor.group}, unsigned{processor.number}, processor.core);
        // A flag decides on the comma because the index cannot: the processor itself is skipped,
        // so the first sibling written may be the second in the list.
        bool first = true;
        for (std::uint32_t other : topology.cores[processor.core].processors) {
            if (other == p)
                continue;
            json += FormatAscii("%s%u", first ? "" : ",", other);
            first = false;
        }
        json += FormatAscii("],\"efficiencyClass\":%u,", unsigned{ClassOf(topology, processor)});
        if (processor.cache < 0) {
            // Both keys are written as null, so each processor's object has the same keys whether
            // or not it has a cache.
            json += "\"cache\":null,\"cacheBytes\":null,";
        } else {
            json += FormatAscii("\"cache\":%d,\"cacheBytes\":%u,", processor.cache,
                                topology.caches[static_cast<std::size_t>(processor.cache)].sizeBytes);
        }
        json += FormatAscii("\"node\":%u,\"package\":%u}", processor.node, processor.package);
    }
    json += "],\"presets\":[";
    bool first = true;
    for (const CpuPreset& preset : ComputePresets(topology)) {
        json += (first ? "{\"name\":" : ",{\"name\":") + JsonString(preset.name) + ",\"mask\":";
        // A preset that does not exist still gets its object, with null for the mask and the
        // words.
        const bool present = !preset.groups.empty();
        json += present ? JsonString(MaskText(preset.mask)) : "null";
        json += ",\"words\":" + JsonStringOrNull(present ? DescribeMask(topology, preset.mask) : L"");
        json += ",\"why\":" + JsonStringOrNull(preset.why) + ",\"caution\":" + JsonStringOrNull(preset.caution);
        // Added on a machine of several groups only: one group's object
        // stays as it was.
        if (topology.groupMasks.size() > 1)
            json += ",\"groups\":" + JsonStringOrNull(GroupAffinitiesText(preset.groups)) +
                    ",\"groupWords\":" + JsonStringOrNull(present ? DescribeSelection(topology, preset.groups) : L"");
        json += "}";
        first = false;
    }
    return json + "]}";
}

std::wstring PrioritizedProcessorsText(const TopologyResult& machine, std::uint64_t mask)
{
    // A plain mask becomes a selection with one entry, for group 0, so both overloads give the
    // same wording.
    return PrioritizedProcessorsText(machine, std::vector<GroupAffinity>{{mask, 0}});
}

std::wstring PrioritizedProcessorsText(const TopologyResult& machine, const std::vector<GroupAffinity>& selection)
{
    if (!machine.ok)
        return L"The prioritized processors cannot be described: " + machine.error;
    return L"The prioritized processors are " + DescribeSelection(machine.topology, selection);
}

std::wstring TickedProcessorsText(const TopologyResult& machine, std::uint64_t mask)
{
    return TickedProcessorsText(machine, std::vector<GroupAffinity>{{mask, 0}});
}

std::wstring TickedProcessorsText(const TopologyResult& machine, const std::vector<GroupAffinity>& selection)
{
    // A failed query is reported first, even when nothing is ticked.
    if (!machine.ok)
        return L"The ticked processors cannot be described: " + machine.error;
    // Caught before DescribeSelection, so that an empty selection gets a sentence of its own.
    if (ProcessorCount(selection) == 0)
        return L"No processor is ticked.";
    return L"You ticked " + DescribeSelection(machine.topology, selection) + L".";
}

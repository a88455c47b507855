#include "common/sim/simulated_chips.h"

#include <string>

#include "common/processor_information.h"

namespace {

constexpr std::uint32_t KB = 1024, MB = 1024 * 1024;

// `cores` cores of `threads` threads each, numbered on from the run before.
struct CoreRun {
    unsigned cores;
    unsigned threads;
    std::uint8_t efficiencyClass;
};

// Caches of `size` bytes, one for every `each` processors from `first`
// on, `count` processors in all.
struct CacheRun {
    std::uint8_t level;
    std::uint32_t size;
    unsigned first, count, each;
};

// Processors [first, first + count).
struct Range {
    unsigned first, count;
};

struct ChipSheet {
    const char* name;
    std::vector<unsigned> groupSizes; // processors in group 0, 1, ...
    std::vector<CoreRun> cores;
    std::vector<CacheRun> caches;
    std::vector<Range> nodes; // node k is nodes[k]
    std::vector<Range> packages;
};

// Processor numbers run through the groups in order.
std::vector<GroupMask> MasksOf(const std::vector<unsigned>& groupSizes, Range range)
{
    std::vector<GroupMask> masks;
    unsigned start = 0;
    for (std::uint16_t g = 0; g < groupSizes.size(); ++g) {
        std::uint64_t mask = 0;
        for (unsigned n = 0; n < groupSizes[g]; ++n) {
            if (start + n >= range.first && start + n < range.first + range.count)
                mask |= std::uint64_t{1} << n;
        }
        if (mask)
            masks.push_back({g, mask});
        start += groupSizes[g];
    }
    return masks;
}

ProcessorRecord Record(ProcessorRelation relation, std::vector<GroupMask> masks)
{
    ProcessorRecord record;
    record.relation = static_cast<std::uint32_t>(relation);
    record.masks = std::move(masks);
    return record;
}

std::vector<std::uint8_t> Encode(const ChipSheet& sheet)
{
    std::vector<ProcessorRecord> records;
    unsigned next = 0;
    for (const CoreRun& run : sheet.cores) {
        for (unsigned c = 0; c < run.cores; ++c, next += run.threads) {
            ProcessorRecord core = Record(ProcessorRelation::Core, MasksOf(sheet.groupSizes, {next, run.threads}));
            core.flags = run.threads > 1 ? kCoreHasSmt : 0;
            core.efficiencyClass = run.efficiencyClass;
            records.push_back(core);
        }
    }
    for (std::uint32_t k = 0; k < sheet.nodes.size(); ++k) {
        ProcessorRecord node = Record(ProcessorRelation::NumaNode, MasksOf(sheet.groupSizes, sheet.nodes[k]));
        node.nodeNumber = k;
        records.push_back(node);
    }
    for (const CacheRun& run : sheet.caches) {
        for (unsigned first = run.first; first < run.first + run.count; first += run.each) {
            ProcessorRecord cache = Record(ProcessorRelation::Cache, MasksOf(sheet.groupSizes, {first, run.each}));
            cache.cacheLevel = run.level;
            cache.cacheSize = run.size;
            cache.associativity = 8;
            cache.lineSize = 64;
            cache.cacheKind = static_cast<std::uint32_t>(run.level == 1 ? CacheKind::Data : CacheKind::Unified);
            records.push_back(cache);
        }
    }
    for (const Range& package : sheet.packages)
        records.push_back(Record(ProcessorRelation::Package, MasksOf(sheet.groupSizes, package)));
    ProcessorRecord groups;
    groups.relation = static_cast<std::uint32_t>(ProcessorRelation::Group);
    groups.maximumGroupCount = static_cast<std::uint16_t>(sheet.groupSizes.size());
    for (unsigned size : sheet.groupSizes) {
        const std::uint64_t mask = size == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
        groups.groups.push_back({static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size), mask});
    }
    records.push_back(groups);
    return EncodeProcessorInformation(records);
}

// Windows numbers the threads of a core next to each other, and cores in
// the order of their dies or clusters.
const std::vector<ChipSheet>& Sheets()
{
    static const std::vector<ChipSheet> sheets = {
        // 16 cores, 32 threads on two 8-core dies; the first die carries a
        // stacked cache: 96 MB of L3 against the second die's 32 MB. 1 MB of
        // L2 and 32 KB of L1 data per core.
        {"dual-die, 96 MB stacked cache",
         {32},
         {{16, 2, 0}},
         {{1, 32 * KB, 0, 32, 2}, {2, 1 * MB, 0, 32, 2}, {3, 96 * MB, 0, 16, 16}, {3, 32 * MB, 16, 16, 16}},
         {{0, 32}},
         {{0, 32}}},
        // The same chip without the stacked cache: 32 MB of L3 on each die.
        {"dual-die, 2 x 32 MB",
         {32},
         {{16, 2, 0}},
         {{1, 32 * KB, 0, 32, 2}, {2, 1 * MB, 0, 32, 2}, {3, 32 * MB, 0, 16, 16}, {3, 32 * MB, 16, 16, 16}},
         {{0, 32}},
         {{0, 32}}},
        // 8 performance cores with two threads, 16 efficiency cores with one
        // (32 threads). P: 2 MB L2 each; E: 4 MB L2 per cluster of 4; 36 MB
        // of L3 shared by all.
        {"hybrid 8P+16E",
         {32},
         {{8, 2, 1}, {16, 1, 0}},
         {{1, 48 * KB, 0, 16, 2}, {1, 32 * KB, 16, 16, 1}, {2, 2 * MB, 0, 16, 2}, {2, 4 * MB, 16, 16, 4},
          {3, 36 * MB, 0, 32, 32}},
         {{0, 32}},
         {{0, 32}}},
        // A laptop chip with three kinds of cores: 2 performance cores with
        // two threads, 8 efficiency cores and 2 low-power efficiency cores on
        // a separate tile (14 threads). P: 2 MB L2 each, E: 2 MB L2 per
        // cluster of 4, 12 MB of L3 for P and E; the low-power pair has only
        // its own 2 MB L2.
        {"laptop, three classes",
         {14},
         {{2, 2, 2}, {8, 1, 1}, {2, 1, 0}},
         {{1, 48 * KB, 0, 4, 2}, {1, 32 * KB, 4, 10, 1}, {2, 2 * MB, 0, 4, 2}, {2, 2 * MB, 4, 8, 4},
          {2, 2 * MB, 12, 2, 2}, {3, 12 * MB, 0, 12, 12}},
         {{0, 14}},
         {{0, 14}}},
        // 6 cores without SMT: 256 KB L2 each, 9 MB of L3.
        {"6 cores, no SMT",
         {6},
         {{6, 1, 0}},
         {{1, 32 * KB, 0, 6, 1}, {2, 256 * KB, 0, 6, 1}, {3, 9 * MB, 0, 6, 6}},
         {{0, 6}},
         {{0, 6}}},
        // Two sockets of 10 cores with two threads, 25 MB of L3 each; one
        // NUMA node per socket.
        {"two sockets",
         {40},
         {{20, 2, 0}},
         {{1, 32 * KB, 0, 40, 2}, {2, 256 * KB, 0, 40, 2}, {3, 25 * MB, 0, 40, 20}},
         {{0, 20}, {20, 20}},
         {{0, 20}, {20, 20}}},
        // A laptop chip with two clusters of cores with two threads: 4 cores
        // sharing 16 MB of L3 and 8 compact cores sharing 8 MB (24 threads).
        // A larger cache, but not a stacked one.
        {"laptop, 16 MB and 8 MB clusters",
         {24},
         {{12, 2, 0}},
         {{1, 48 * KB, 0, 24, 2}, {2, 1 * MB, 0, 24, 2}, {3, 16 * MB, 0, 8, 8}, {3, 8 * MB, 8, 16, 16}},
         {{0, 24}},
         {{0, 24}}},
        // 64 cores with two threads (128 logical processors) in two groups of
        // 64; 16 MB of L3 per 4 cores; one NUMA node spanning both groups.
        {"128 threads in two groups",
         {64, 64},
         {{64, 2, 0}},
         {{1, 32 * KB, 0, 128, 2}, {2, 512 * KB, 0, 128, 2}, {3, 16 * MB, 0, 128, 8}},
         {{0, 128}},
         {{0, 128}}},
        // Two sockets of 20 cores with two threads (80 logical processors):
        // Windows makes one group of 40 of each socket. 30 MB of L3 and one
        // NUMA node per socket.
        {"80 threads in two groups",
         {40, 40},
         {{40, 2, 0}},
         {{1, 48 * KB, 0, 80, 2}, {2, 2 * MB, 0, 80, 2}, {3, 30 * MB, 0, 80, 40}},
         {{0, 40}, {40, 40}},
         {{0, 40}, {40, 40}}},
        // 96 cores with two threads (192 logical processors) in three groups
        // of 64; 32 MB of L3 per 8 cores; one NUMA node per group.
        {"192 threads in three groups",
         {64, 64, 64},
         {{96, 2, 0}},
         {{1, 32 * KB, 0, 192, 2}, {2, 1 * MB, 0, 192, 2}, {3, 32 * MB, 0, 192, 16}},
         {{0, 64}, {64, 64}, {128, 64}},
         {{0, 192}}},
    };
    return sheets;
}

} // namespace

std::vector<SimulatedChip> SimulatedChips()
{
    std::vector<SimulatedChip> chips;
    for (const ChipSheet& sheet : Sheets())
        chips.push_back({sheet.name, Encode(sheet)});
    return chips;
}

std::vector<std::uint8_t> SimulatedChipBuffer(const char* name)
{
    for (const ChipSheet& sheet : Sheets()) {
        if (std::string(sheet.name) == name)
            return Encode(sheet);
    }
    return {};
}

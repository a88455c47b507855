// Every preset on every simulated chip. The expected masks are written from
// each chip's public layout (which processors are which cores, dies and
// caches), not computed by the code under test.
#include <gtest/gtest.h>

#include <bit>

#include "common/cpu_presets.h"
#include "common/sim/simulated_chips.h"
#include "wine_processor_information.h"

namespace {

CpuTopology TopologyOf(const std::vector<std::uint8_t>& buffer)
{
    TopologyResult result = ReadTopology(buffer.data(), buffer.size());
    EXPECT_TRUE(result.ok);
    return result.topology;
}

// Masks in the order of ComputePresets: fastest cores, largest cache, one
// thread per core, fastest with one thread, largest cache with one thread.
// 0: the chip has no such preset. `caution`: the presets (bit i for preset
// i) the safeguard flags.
struct ChipPresets {
    const char* chip;
    std::uint64_t masks[5];
    unsigned caution;
};

const ChipPresets kExpected[] = {
    // Die 0 (processors 0-15) carries the 96 MB cache; one class.
    {"dual-die, 96 MB stacked cache", {0, 0x0000FFFF, 0x55555555, 0, 0x00005555}, 0},
    // Two equal dies: no cache stands out.
    {"dual-die, 2 x 32 MB", {0, 0, 0x55555555, 0, 0}, 0},
    // P cores are processors 0-15 (two threads each), E cores 16-31; one L3.
    {"hybrid 8P+16E", {0x0000FFFF, 0, 0xFFFF5555, 0x00005555, 0}, 0},
    // P 0-3, E 4-11, low-power E 12-13; 12 MB against the low-power pair's
    // 2 MB is only 10 MB more. The two P cores with one thread each are 2
    // logical processors: the safeguard says so.
    {"laptop, three classes", {0x0000000F, 0, 0x00003FF5, 0x00000005, 0}, 1u << 3},
    {"6 cores, no SMT", {0, 0, 0, 0, 0}, 0},
    {"two sockets", {0, 0, 0x5555555555, 0, 0}, 0},
    // 16 MB against 8 MB: larger, but by 8 MB only.
    {"laptop, 16 MB and 8 MB clusters", {0, 0, 0x00555555, 0, 0}, 0},
    // Only group 0 (processors 0-63) is in the mask.
    {"128 threads in two groups", {0, 0, 0x5555555555555555, 0, 0}, 0},
    // Group 0 is the first socket's 40 processors; its 30 MB cache is the
    // size of the other socket's.
    {"80 threads in two groups", {0, 0, 0x5555555555, 0, 0}, 0},
    {"192 threads in three groups", {0, 0, 0x5555555555555555, 0, 0}, 0},
};

TEST(CpuPresets, EveryPresetOnEveryChip)
{
    const std::vector<SimulatedChip> chips = SimulatedChips();
    ASSERT_EQ(chips.size(), std::size(kExpected));
    for (const ChipPresets& expected : kExpected) {
        SCOPED_TRACE(expected.chip);
        const std::vector<CpuPreset> presets = ComputePresets(TopologyOf(SimulatedChipBuffer(expected.chip)));
        ASSERT_EQ(presets.size(), 5u);
        for (std::size_t i = 0; i < presets.size(); ++i) {
            EXPECT_EQ(presets[i].mask, expected.masks[i]) << "preset " << i;
            EXPECT_EQ(presets[i].why.empty(), expected.masks[i] != 0) << "preset " << i;
            EXPECT_EQ(!presets[i].caution.empty(), (expected.caution >> i & 1) != 0) << "preset " << i;
        }
    }
}

TEST(CpuPresets, NamesAndReasons)
{
    const std::vector<CpuPreset> presets = ComputePresets(TopologyOf(SimulatedChipBuffer("laptop, 16 MB and 8 MB clusters")));
    EXPECT_STREQ(presets[0].name, L"Fastest cores");
    EXPECT_STREQ(presets[1].name, L"Largest cache");
    EXPECT_STREQ(presets[2].name, L"One thread per core");
    EXPECT_STREQ(presets[3].name, L"Fastest cores, one thread each");
    EXPECT_STREQ(presets[4].name, L"Largest cache, one thread per core");
    EXPECT_EQ(presets[0].why, L"every core is of one efficiency class");
    EXPECT_EQ(presets[1].why, L"no last-level cache is much larger than the others (16 MB against 8 MB)");
    EXPECT_EQ(presets[4].why, presets[1].why);

    const std::vector<CpuPreset> laptop = ComputePresets(TopologyOf(SimulatedChipBuffer("laptop, three classes")));
    EXPECT_EQ(laptop[3].caution, L"only 2 logical processors on 2 cores: fewer than 4 logical processors or 2 "
                                 L"cores leave the busiest threads little room");
    EXPECT_EQ(ComputePresets(TopologyOf(SimulatedChipBuffer("6 cores, no SMT")))[2].why,
              L"no core runs more than one thread");
    EXPECT_EQ(ComputePresets(TopologyOf(SimulatedChipBuffer("hybrid 8P+16E")))[1].why,
              L"all these processors share one last-level cache");
}

// This machine under Wine: two cores, no cache listed, one class.
TEST(CpuPresets, WineMachineHasNone)
{
    const TopologyResult wine = ReadTopology(kWineProcessorInformation, sizeof kWineProcessorInformation);
    ASSERT_TRUE(wine.ok);
    const std::vector<CpuPreset> presets = ComputePresets(wine.topology);
    for (const CpuPreset& preset : presets)
        EXPECT_EQ(preset.mask, 0u);
    EXPECT_EQ(presets[1].why, L"the system reports no cache for these processors");
}

TEST(CpuPresets, DescribeMask)
{
    struct Case {
        const char* chip;
        std::uint64_t mask;
        const wchar_t* words;
    };
    const Case cases[] = {
        {"dual-die, 96 MB stacked cache", 0x0000FFFF,
         L"16 logical processors: 8 cores, both threads of each, all on the 96 MB cache"},
        {"dual-die, 96 MB stacked cache", 0x00005555,
         L"8 logical processors: 8 cores, one thread of each, all on the 96 MB cache"},
        {"dual-die, 96 MB stacked cache", 0xFFFFFFFF,
         L"32 logical processors: 16 cores, both threads of each, across 2 last-level caches"},
        {"dual-die, 96 MB stacked cache", 0x00000007,
         L"3 logical processors: 2 cores, some with one thread only, all on the 96 MB cache"},
        {"hybrid 8P+16E", 0x0000FFFF, L"16 logical processors: 8 cores of the fastest class, both threads of each"},
        {"hybrid 8P+16E", 0xFFFF0000, L"16 logical processors: 16 cores of the most efficient class"},
        {"hybrid 8P+16E", 0x00030003,
         L"4 logical processors: 3 cores of mixed efficiency classes, both threads of each that has two"},
        {"hybrid 8P+16E", 0x00010001, L"2 logical processors: 2 cores of mixed efficiency classes, one thread of each"},
        {"laptop, three classes", 0x00000FF0,
         L"8 logical processors: 8 cores of efficiency class 1, all on the 12 MB cache"},
        {"6 cores, no SMT", 0x3F, L"6 logical processors: 6 cores"},
        {"6 cores, no SMT", 0x1, L"1 logical processor: 1 core"},
        {"6 cores, no SMT", 0xC0, L"no processor of this machine"},
        {"two sockets", 0x00000FFFFF, L"20 logical processors: 10 cores, both threads of each, all on the 25 MB cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        EXPECT_EQ(DescribeMask(TopologyOf(SimulatedChipBuffer(c.chip)), c.mask), c.words);
    }
}

// On a machine of several groups a preset takes its processors from every
// group; on one of a single group it is its mask in group 0.
TEST(CpuPresets, PresetsAcrossGroups)
{
    constexpr std::uint64_t kEvery = ~0ull, kFirstThreads = 0x5555555555555555;
    struct Case {
        const char* chip;
        std::size_t preset; // in the order of ComputePresets
        std::vector<GroupAffinity> groups;
        const wchar_t* words;
    };
    const Case cases[] = {
        {"128 threads in two groups", 2, {{kFirstThreads, 0}, {kFirstThreads, 1}},
         L"64 logical processors: 64 cores, one thread of each, across 16 last-level caches, in 2 processor groups"},
        {"80 threads in two groups", 2, {{0x5555555555, 0}, {0x5555555555, 1}},
         L"40 logical processors: 40 cores, one thread of each, across 2 last-level caches, in 2 processor groups"},
        {"192 threads in three groups", 2, {{kFirstThreads, 0}, {kFirstThreads, 1}, {kFirstThreads, 2}},
         L"96 logical processors: 96 cores, one thread of each, across 12 last-level caches, in 3 processor groups"},
        {"hybrid 8P+16E", 0, {{0x0000FFFF, 0}},
         L"16 logical processors: 8 cores of the fastest class, both threads of each"},
        {"dual-die, 96 MB stacked cache", 4, {{0x00005555, 0}},
         L"8 logical processors: 8 cores, one thread of each, all on the 96 MB cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        const CpuTopology topology = TopologyOf(SimulatedChipBuffer(c.chip));
        const CpuPreset preset = ComputePresets(topology)[c.preset];
        EXPECT_EQ(preset.groups, c.groups);
        EXPECT_EQ(preset.mask, MaskInGroup(c.groups, 0)) << "the mask is the group 0 part";
        EXPECT_EQ(DescribeSelection(topology, preset.groups), c.words);
    }
    // A selection of the whole machine, and one within a single group of it.
    const CpuTopology wide = TopologyOf(SimulatedChipBuffer("192 threads in three groups"));
    EXPECT_EQ(DescribeSelection(wide, {{kEvery, 0}, {kEvery, 1}, {kEvery, 2}}),
              L"192 logical processors: 96 cores, both threads of each, across 12 last-level caches, in 3 processor "
              L"groups");
    EXPECT_EQ(DescribeSelection(wide, {{0xFFFF, 2}}),
              L"16 logical processors: 8 cores, both threads of each, all on the 32 MB cache");
    EXPECT_EQ(DescribeSelection(wide, {{0xFFFF, 3}}), L"no processor of this machine");
}

TEST(CpuPresets, CacheSizeText)
{
    EXPECT_EQ(CacheSizeText(96u << 20), L"96 MB");
    EXPECT_EQ(CacheSizeText(512u << 10), L"512 KB");
    EXPECT_EQ(CacheSizeText(1536u << 10), L"1536 KB");
}

} // namespace

// The model of each chip as its sheet says: cores with their threads,
// classes, caches, nodes and groups.
TEST(CpuTopology, SimulatedChipsAsTheirSheetsSay)
{
    const CpuTopology hybrid = TopologyOf(SimulatedChipBuffer("hybrid 8P+16E"));
    ASSERT_EQ(hybrid.processors.size(), 32u);
    EXPECT_EQ(hybrid.cores.size(), 24u);
    EXPECT_EQ(hybrid.cores[hybrid.processors[3].core].processors, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(hybrid.cores[hybrid.processors[3].core].efficiencyClass, 1u);
    EXPECT_EQ(hybrid.cores[hybrid.processors[20].core].efficiencyClass, 0u);
    ASSERT_EQ(hybrid.caches.size(), 1u);
    EXPECT_EQ(hybrid.caches[0].sizeBytes, 36u << 20);

    const CpuTopology laptop = TopologyOf(SimulatedChipBuffer("laptop, three classes"));
    ASSERT_EQ(laptop.caches.size(), 2u);
    EXPECT_EQ(laptop.caches[static_cast<std::size_t>(laptop.processors[13].cache)].level, 2u);
    EXPECT_EQ(laptop.caches[static_cast<std::size_t>(laptop.processors[13].cache)].processors,
              (std::vector<std::uint32_t>{12, 13}));

    const CpuTopology sockets = TopologyOf(SimulatedChipBuffer("two sockets"));
    EXPECT_EQ(sockets.nodeCount, 2u);
    EXPECT_EQ(sockets.packageCount, 2u);
    EXPECT_EQ(sockets.processors[19].node, 0u);
    EXPECT_EQ(sockets.processors[20].node, 1u);
    EXPECT_EQ(sockets.processors[20].package, 1u);

    const CpuTopology wide = TopologyOf(SimulatedChipBuffer("128 threads in two groups"));
    ASSERT_EQ(wide.processors.size(), 128u);
    EXPECT_EQ(wide.groupMasks, (std::vector<std::uint64_t>{~0ull, ~0ull}));
    EXPECT_EQ(wide.processors[64].group, 1u);
    EXPECT_EQ(wide.processors[64].number, 0u);
    EXPECT_EQ(wide.cores.size(), 64u);
    EXPECT_EQ(wide.caches.size(), 16u);
    EXPECT_EQ(wide.nodeCount, 1u);
    EXPECT_EQ(wide.processors[127].node, 0u);
}

// The two machines of more than 64 logical processors beside the one of
// 128: their groups, and a processor's group, number, core and node.
TEST(CpuTopology, MachinesOfSeveralGroups)
{
    struct Case {
        const char* chip;
        std::vector<std::uint64_t> groupMasks;
        std::uint32_t processor; // a processor after group 0
        std::uint16_t group;
        std::uint8_t number;
        std::vector<std::uint32_t> coreProcessors;
        std::uint32_t node, nodes, packages;
        std::size_t caches;
    };
    const Case cases[] = {
        {"80 threads in two groups", {0xFFFFFFFFFF, 0xFFFFFFFFFF}, 41, 1, 1, {40, 41}, 1, 2, 2, 2},
        {"192 threads in three groups", {~0ull, ~0ull, ~0ull}, 129, 2, 1, {128, 129}, 2, 3, 1, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        const CpuTopology topology = TopologyOf(SimulatedChipBuffer(c.chip));
        EXPECT_EQ(topology.groupMasks, c.groupMasks);
        std::size_t processors = 0;
        for (std::uint64_t mask : c.groupMasks)
            processors += static_cast<std::size_t>(std::popcount(mask));
        ASSERT_EQ(topology.processors.size(), processors);
        EXPECT_EQ(topology.cores.size(), processors / 2);
        const TopologyProcessor& p = topology.processors[c.processor];
        EXPECT_EQ(p.group, c.group);
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(topology.cores[p.core].processors, c.coreProcessors);
        EXPECT_EQ(p.node, c.node);
        EXPECT_EQ(topology.nodeCount, c.nodes);
        EXPECT_EQ(topology.packageCount, c.packages);
        EXPECT_EQ(topology.caches.size(), c.caches);
    }
}

// A description whose group 0 has no processor (damaged: Windows always
// fills group 0 first) gets no preset, each with its reason.
TEST(CpuPresets, EmptyGroupZeroHasNone)
{
    ProcessorRecord core;
    core.relation = static_cast<std::uint32_t>(ProcessorRelation::Core);
    core.efficiencyClass = 1;
    core.masks = {{1, 0x1}};
    ProcessorRecord groups;
    groups.relation = static_cast<std::uint32_t>(ProcessorRelation::Group);
    groups.groups = {{64, 0, 0}, {64, 1, 0x1}};
    const std::vector<std::uint8_t> buffer = EncodeProcessorInformation({core, groups});
    const std::vector<CpuPreset> presets = ComputePresets(TopologyOf(buffer));
    for (const CpuPreset& preset : presets) {
        EXPECT_EQ(preset.mask, 0u) << preset.name;
        EXPECT_FALSE(preset.why.empty()) << preset.name;
    }
}

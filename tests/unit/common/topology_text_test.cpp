// velmosvc -topology's table and JSON on simulated chips.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/topology_text.h"
#include "common/sim/simulated_chips.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros need a function that returns void, so a failed read is
// reported and the test still goes on. The buffer dies on return; the topology handed back must
// not point into it.
CpuTopology TopologyOf(const char* chip)
{
    const std::vector<std::uint8_t> buffer = SimulatedChipBuffer(chip);
    TopologyResult result = ReadTopology(buffer.data(), buffer.size());
    EXPECT_TRUE(result.ok);
    return result.topology;
}

// Splits at line feeds and leaves them out: "a\nb\n" gives "a" and "b", with start at 4, the size
// of the text. Anything after the last line feed is reported as a failure and is not among the
// lines.
std::vector<std::wstring> TopologyLines(const std::wstring& text)
{
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last line ends with a line feed";
    return lines;
}

TEST(TopologyText, TableOfTheStackedCacheChip)
{
    const std::vector<std::wstring> lines = TopologyLines(TopologyTable(TopologyOf("dual-die, 96 MB stacked cache")));
    // Two lines before the column heading at index 2, then 32 processor rows at 3 to 34, two lines
    // ending with the presets' heading at 36, and five presets at 37 to 41. The ASSERT keeps the
    // indexing below within range.
    ASSERT_EQ(lines.size(), 2u + 1u + 32u + 2u + 5u);
    EXPECT_EQ(lines[0], L"32 logical processors, 16 cores, 1 package, 1 NUMA node, 1 processor group");
    EXPECT_EQ(lines[2], L"Processor  Core  SMT sibling  Class  Cache  Cache size  Node  Package  Group");
    EXPECT_EQ(lines[3], L"        0     0  1                0      0       96 MB     0        0      0");
    // A processor's row is at 3 plus its number, so 17 is at 20. It is the second thread of core
    // 8, the first core on the 32 MB cache.
    EXPECT_EQ(lines[20], L"       17     8  16               0      1       32 MB     0        0      0");
    EXPECT_EQ(lines[36], L"Presets (masks of processor group 0):");
    EXPECT_EQ(lines[37], L"  Fastest cores                        none: every core is of one efficiency class");
    EXPECT_EQ(lines[38], L"  Largest cache                        000000000000FFFF  16 logical processors: 8 cores, "
                         L"both threads of each, all on the 96 MB cache");
}

TEST(TopologyText, CautionAndManagedGroup)
{
    const std::wstring laptop = TopologyTable(TopologyOf("laptop, three classes"));
    // Searched in the whole text rather than by line, so the caution must directly follow its
    // preset. Mask 5 has bits 0 and 2 set: one thread on each of two cores.
    EXPECT_NE(laptop.find(L"  Fastest cores, one thread each       0000000000000005  2 logical processors: 2 cores of "
                          L"the fastest class, one thread of each, all on the 12 MB cache\n"
                          L"                                       Caution: only 2 logical processors on 2 cores"),
              std::wstring::npos)
        << std::string(laptop.begin(), laptop.end());
    // With a single processor group there is nothing to explain, and the text is empty.
    EXPECT_EQ(ManagedGroupText(TopologyOf("laptop, three classes")), L"");

    const CpuTopology wide = TopologyOf("128 threads in two groups");
    EXPECT_EQ(ManagedGroupText(wide),
              L"This machine has 2 processor groups: PriotizedAffinity names processors of group 0 (64 logical "
              L"processors), PrioritizedGroupAffinity those of every group.");
    const std::vector<std::wstring> lines = TopologyLines(TopologyTable(wide));
    EXPECT_EQ(lines[0], L"128 logical processors, 64 cores, 1 package, 1 NUMA node, 2 processor groups");
    EXPECT_EQ(TopologyLines(TopologyTable(TopologyOf("two sockets")))[0],
              L"40 logical processors, 20 cores, 2 packages, 2 NUMA nodes, 1 processor group");
    EXPECT_EQ(lines.back(), ManagedGroupText(wide));
    // Row 64 is the first processor of group 1. Processor, core and cache numbers run on across
    // the groups, here to 64, 32 and 8, rather than starting again at 0.
    EXPECT_EQ(lines[3 + 64], L"       64    32  65               0      8       16 MB     0        0      1");
}

TEST(TopologyText, Json)
{
    const std::string json = TopologyJson(TopologyOf("hybrid 8P+16E"));
    // rfind from position 0 can only match at the very start, so this is a prefix test. The 8
    // cores with two threads and 16 with one make 32 processors, hence the eight F digits;
    // 37748736 bytes are 36 MB.
    EXPECT_EQ(json.rfind("{\"cores\":24,\"packages\":1,\"nodes\":1,\"groups\":[\"00000000FFFFFFFF\"],"
                         "\"managedGroupNote\":null,\"processors\":[{\"processor\":0,\"group\":0,\"number\":0,"
                         "\"core\":0,\"siblings\":[1],\"efficiencyClass\":1,\"cache\":0,\"cacheBytes\":37748736,"
                         "\"node\":0,\"package\":0},",
                         0),
              0u)
        << json;
    // Processors 16 to 31 have a core each, numbered from 8, so the last one is on core 23 and its
    // sibling list is empty.
    EXPECT_NE(json.find("{\"processor\":31,\"group\":0,\"number\":31,\"core\":23,\"siblings\":[],"
                        "\"efficiencyClass\":0,"),
              std::string::npos);
    EXPECT_NE(json.find("{\"name\":\"Fastest cores\",\"mask\":\"000000000000FFFF\",\"words\":\"16 logical processors: "
                        "8 cores of the fastest class, both threads of each\",\"why\":null,\"caution\":null}"),
              std::string::npos)
        << json;
    // A preset the chip cannot offer keeps its entry: mask and words are null and why gives the
    // reason, the reverse of the preset above.
    EXPECT_NE(json.find("{\"name\":\"Largest cache\",\"mask\":null,\"words\":null,\"why\":\"all these processors share "
                        "one last-level cache\",\"caution\":null}"),
              std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 2), "]}");
}

// The sentences of the status (service and window) and of the picker: the
// words of the mask on the machine, or why there are none.
TEST(TopologyText, PrioritizedAndTickedProcessors)
{
    TopologyResult stacked;
    stacked.ok = true;
    stacked.topology = TopologyOf("dual-die, 96 MB stacked cache");
    TopologyResult unknown;
    // Only the error is filled in. Its text must come back word for word at the end of both
    // sentences.
    unknown.error = L"GetLogicalProcessorInformationEx failed w/err 0x00000032";
    struct Case {
        const TopologyResult* machine;
        std::uint64_t mask;
        const wchar_t* prioritized;
        const wchar_t* ticked;
    };
    // Mask 0xFFFF is the 16 threads on the stacked cache; 0x10000 is bit 16 alone, the first
    // thread of core 8. An empty mask has its own wording in each function, and a failed read
    // replaces the description whatever the mask.
    const Case cases[] = {
        {&stacked, 0x0000FFFF,
         L"The prioritized processors are 16 logical processors: 8 cores, both threads of each, all on the 96 MB cache",
         L"You ticked 16 logical processors: 8 cores, both threads of each, all on the 96 MB cache."},
        {&stacked, 0x00010000,
         L"The prioritized processors are 1 logical processor: 1 core, one thread of each, all on the 32 MB cache",
         L"You ticked 1 logical processor: 1 core, one thread of each, all on the 32 MB cache."},
        {&stacked, 0, L"The prioritized processors are no processor of this machine", L"No processor is ticked."},
        {&unknown, 0x1,
         L"The prioritized processors cannot be described: GetLogicalProcessorInformationEx failed w/err 0x00000032",
         L"The ticked processors cannot be described: GetLogicalProcessorInformationEx failed w/err 0x00000032"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(PrioritizedProcessorsText(*c.machine, c.mask), c.prioritized);
        EXPECT_EQ(TickedProcessorsText(*c.machine, c.mask), c.ticked);
    }
}

// On a machine of several groups each preset's line (its group 0 mask)
// is followed by the whole preset over every group; the JSON gains the
// same per preset, and a machine of one group's table and JSON stay as
// they were (the tests above).
TEST(TopologyText, PresetsOverEveryGroup)
{
    const CpuTopology wide = TopologyOf("80 threads in two groups");
    const std::vector<std::wstring> lines = TopologyLines(TopologyTable(wide));
    // The whole line must match. Ten hex digits of 5 set every other bit of 40, which is 20
    // processors, one for each two-thread core of group 0.
    const auto preset = std::find(lines.begin(), lines.end(),
                                  L"  One thread per core                  0000005555555555  20 logical processors: 20 "
                                  L"cores, one thread of each, all on the 30 MB cache");
    ASSERT_NE(preset, lines.end());
    // The next line is read through preset[1], so it has to exist.
    ASSERT_NE(preset + 1, lines.end());
    EXPECT_EQ(preset[1], L"                                       All groups: 0:0000005555555555, 1:0000005555555555  "
                         L"40 logical processors: 40 cores, one thread of each, across 2 last-level caches, in 2 "
                         L"processor groups");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::wstring& line) { return line.find(L"All groups:") != std::wstring::npos; }),
              1)
        << "only a preset this machine has";

    const std::string json = TopologyJson(wide);
    // The JSON parts the groups with a semicolon where the table has a comma and a space. The
    // words beside mask count group 0 alone, 20 processors; groupWords counts both groups, 40.
    EXPECT_NE(json.find("{\"name\":\"One thread per core\",\"mask\":\"0000005555555555\",\"words\":\"20 logical "
                        "processors: 20 cores, one thread of each, all on the 30 MB cache\",\"why\":null,"
                        "\"caution\":null,\"groups\":\"0:0000005555555555;1:0000005555555555\",\"groupWords\":\"40 "
                        "logical processors: 40 cores, one thread of each, across 2 last-level caches, in 2 processor "
                        "groups\"}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"caution\":null,\"groups\":null,\"groupWords\":null}"), std::string::npos)
        << "a preset the machine lacks";
}

// The sentences of a selection over several groups, counted across them.
TEST(TopologyText, ProcessorsOverSeveralGroups)
{
    TopologyResult wide;
    wide.ok = true;
    wide.topology = TopologyOf("128 threads in two groups");
    // Eight processors in each group make 16; with two threads to a core that is 8 cores. One
    // cache is touched in each group, so two are counted.
    const std::vector<GroupAffinity> selection{{0xFF, 0}, {0xFF, 1}};
    EXPECT_EQ(PrioritizedProcessorsText(wide, selection),
              L"The prioritized processors are 16 logical processors: 8 cores, both threads of each, across 2 "
              L"last-level caches, in 2 processor groups");
    EXPECT_EQ(TickedProcessorsText(wide, selection), L"You ticked 16 logical processors: 8 cores, both threads of "
                                                     L"each, across 2 last-level caches, in 2 processor groups.");
    // The vector type is spelled out because a bare {} could also stand for a zero mask.
    EXPECT_EQ(TickedProcessorsText(wide, std::vector<GroupAffinity>{}), L"No processor is ticked.");
}

} // namespace

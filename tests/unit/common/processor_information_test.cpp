// The processor information buffer: the one Wine gives on this machine,
// hand-built ones, and damaged ones that must be refused whole.
#include <gtest/gtest.h>

#include <cstring>

#include "common/cpu_topology.h"
#include "common/processor_information.h"
#include "wine_processor_information.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

ProcessorRecord Core(std::uint64_t mask, std::uint16_t group = 0, std::uint8_t efficiencyClass = 0)
{
    ProcessorRecord record;
    record.relation = static_cast<std::uint32_t>(ProcessorRelation::Core);
    record.efficiencyClass = efficiencyClass;
    record.groupCount = 1;
    record.masks = {{group, mask}};
    return record;
}

ProcessorRecord Groups(std::vector<std::uint64_t> masks)
{
    ProcessorRecord record;
    record.relation = static_cast<std::uint32_t>(ProcessorRelation::Group);
    record.maximumGroupCount = static_cast<std::uint16_t>(masks.size());
    for (std::uint64_t mask : masks)
        record.groups.push_back({64, static_cast<std::uint8_t>(__builtin_popcountll(mask)), mask});
    return record;
}

ProcessorRecord Cache(std::uint8_t level, std::uint32_t size, std::uint64_t mask,
                      CacheKind kind = CacheKind::Unified)
{
    ProcessorRecord record;
    record.relation = static_cast<std::uint32_t>(ProcessorRelation::Cache);
    record.cacheLevel = level;
    record.cacheSize = size;
    record.cacheKind = static_cast<std::uint32_t>(kind);
    record.groupCount = 1;
    record.masks = {{0, mask}};
    return record;
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    ASSERT_LE(at + 4, bytes.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

TopologyResult Read(const Bytes& bytes)
{
    return ReadTopology(bytes.data(), bytes.size());
}

TEST(ProcessorInformation, WineBufferOfThisMachine)
{
    const ProcessorInformationResult parsed =
        ParseProcessorInformation(kWineProcessorInformation, sizeof kWineProcessorInformation);
    ASSERT_TRUE(parsed.ok) << std::string(parsed.error.begin(), parsed.error.end());
    ASSERT_EQ(parsed.records.size(), 5u);
    EXPECT_EQ(parsed.records[0].relation, static_cast<std::uint32_t>(ProcessorRelation::Package));
    EXPECT_EQ(parsed.records[0].masks, (std::vector<GroupMask>{{0, 3}}));
    EXPECT_EQ(parsed.records[1].masks, (std::vector<GroupMask>{{0, 1}}));
    EXPECT_EQ(parsed.records[2].masks, (std::vector<GroupMask>{{0, 2}}));
    // The node record of the older layout: count 0, one mask.
    EXPECT_EQ(parsed.records[3].relation, static_cast<std::uint32_t>(ProcessorRelation::NumaNode));
    EXPECT_EQ(parsed.records[3].groupCount, 0u);
    EXPECT_EQ(parsed.records[3].masks, (std::vector<GroupMask>{{0, 3}}));
    ASSERT_EQ(parsed.records[4].groups.size(), 1u);
    EXPECT_EQ(parsed.records[4].groups[0], (ProcessorGroupInfo{2, 2, 3}));

    const TopologyResult model = BuildTopology(parsed.records);
    ASSERT_TRUE(model.ok);
    const CpuTopology& t = model.topology;
    ASSERT_EQ(t.processors.size(), 2u);
    ASSERT_EQ(t.cores.size(), 2u);
    EXPECT_EQ(t.cores[t.processors[0].core].processors, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(t.cores[t.processors[1].core].processors, (std::vector<std::uint32_t>{1}));
    EXPECT_TRUE(t.caches.empty());
    EXPECT_EQ(t.processors[1].cache, -1);
    EXPECT_EQ(t.packageCount, 1u);
    EXPECT_EQ(t.nodeCount, 1u);
    EXPECT_EQ(t.groupMasks, (std::vector<std::uint64_t>{3}));
}

// Reading what was written gives the same records; writing those again
// gives the same bytes. The Wine buffer has a non-zero reserved byte, so
// only its records are compared.
TEST(ProcessorInformation, RoundTrip)
{
    ProcessorRecord legacyNode;
    legacyNode.relation = static_cast<std::uint32_t>(ProcessorRelation::NumaNode);
    legacyNode.nodeNumber = 3;
    legacyNode.masks = {{0, 0xF0}};
    ProcessorRecord unknown;
    unknown.relation = 99;
    ProcessorRecord twoGroups = Core(0x3);
    twoGroups.relation = static_cast<std::uint32_t>(ProcessorRelation::Package);
    twoGroups.masks.push_back({1, 0xFF});
    twoGroups.groupCount = 2;
    const std::vector<ProcessorRecord> records = {Core(0x3, 0, 1), legacyNode, Cache(3, 96u << 20, 0xFFFF),
                                                  unknown, twoGroups, Groups({0xFF, 0xFF})};
    const Bytes bytes = EncodeProcessorInformation(records);
    const ProcessorInformationResult parsed = ParseProcessorInformation(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.records, records);
    EXPECT_EQ(EncodeProcessorInformation(parsed.records), bytes);

    const ProcessorInformationResult wine =
        ParseProcessorInformation(kWineProcessorInformation, sizeof kWineProcessorInformation);
    const Bytes again = EncodeProcessorInformation(wine.records);
    EXPECT_EQ(again.size(), sizeof kWineProcessorInformation);
    EXPECT_EQ(ParseProcessorInformation(again.data(), again.size()).records, wine.records);
}

// Each damage refuses the whole buffer with a reason naming the record.
TEST(ProcessorInformation, DamagedBuffersAreRefused)
{
    const Bytes good = EncodeProcessorInformation({Core(0x1), Core(0x2), Groups({0x3})});
    ASSERT_EQ(good.size(), 48u + 48u + 80u);
    struct Case {
        const char* what;
        Bytes bytes;
        const wchar_t* error;
    };
    std::vector<Case> cases;
    cases.push_back({"header cut short", Bytes(good.begin(), good.begin() + 52), L"at byte 48 is cut short"});
    Bytes zeroSize = good;
    Put32(zeroSize, 4, 0);
    cases.push_back({"size 0 would never move on", zeroSize, L"at byte 0 has a size below 8 bytes"});
    Bytes pastEnd = good;
    Put32(pastEnd, 96 + 4, 81);
    cases.push_back({"size past the end", pastEnd, L"at byte 96 runs past the end of the buffer"});
    Bytes shortCore = good;
    Put32(shortCore, 4, 24);
    cases.push_back({"core record without its count", shortCore, L"at byte 0 is too short for its kind"});
    Bytes manyMasks = good;
    manyMasks[48 + 30] = 2; // two masks in a record with room for one
    cases.push_back({"more masks than it holds", manyMasks, L"at byte 48 lists more processor masks than it holds"});
    Bytes manyGroups = good;
    manyGroups[96 + 10] = 2;
    cases.push_back({"more groups than it holds", manyGroups, L"at byte 96 lists more processor groups than it holds"});
    Bytes shortGroup = good;
    Put32(shortGroup, 96 + 4, 24);
    shortGroup.resize(96 + 24);
    cases.push_back({"group record without its list", shortGroup, L"at byte 96 is too short for a processor group list"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessorInformationResult parsed = ParseProcessorInformation(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(parsed.ok);
        EXPECT_TRUE(parsed.records.empty());
        EXPECT_NE(parsed.error.find(c.error), std::wstring::npos);
        EXPECT_FALSE(Read(c.bytes).ok);
    }
}

// A record longer than its fields (a later version's) is read; an unknown
// kind is skipped.
TEST(ProcessorInformation, LongerRecordsAndUnknownKindsAreAccepted)
{
    Bytes bytes = EncodeProcessorInformation({Core(0x1)});
    bytes.resize(64, 0xEE);
    Put32(bytes, 4, 64);
    const Bytes rest = EncodeProcessorInformation({Core(0x2), Groups({0x3})});
    Bytes unknown(16, 0xAB);
    Put32(unknown, 0, 42);
    Put32(unknown, 4, 16);
    bytes.insert(bytes.end(), unknown.begin(), unknown.end());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    const TopologyResult model = Read(bytes);
    ASSERT_TRUE(model.ok);
    EXPECT_EQ(model.topology.cores.size(), 2u);
    EXPECT_EQ(model.topology.processors.size(), 2u);
}

// Masks beyond the machine are ignored, a processor listed twice keeps its
// first core, and a processor no core lists is a core of its own.
TEST(ProcessorInformation, ModelKeepsToTheMachine)
{
    const TopologyResult model = Read(EncodeProcessorInformation({
        Core(0x3, 0, 1),
        Core(0x2 | 0x30, 0, 0), // processor 1 again, and 4 and 5 that the group record lacks
        Core(0x1, 7, 0),        // a group the machine does not have
        Cache(2, 1u << 20, 0x3),
        Cache(3, 8u << 20, 0xF | 0xF0),
        Cache(4, 64u << 20, 0x4, CacheKind::Instruction),
        Groups({0xF}),
    }));
    ASSERT_TRUE(model.ok);
    const CpuTopology& t = model.topology;
    ASSERT_EQ(t.processors.size(), 4u);
    ASSERT_EQ(t.cores.size(), 3u);
    EXPECT_EQ(t.cores[0].processors, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(t.cores[0].efficiencyClass, 1u);
    EXPECT_EQ(t.cores[t.processors[2].core].processors, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(t.cores[t.processors[3].core].processors, (std::vector<std::uint32_t>{3}));
    ASSERT_EQ(t.caches.size(), 1u);
    EXPECT_EQ(t.caches[0].level, 3u);
    EXPECT_EQ(t.caches[0].processors, (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(ProcessorInformation, NoProcessorIsRefused)
{
    EXPECT_FALSE(Read({}).ok);
    const TopologyResult model = Read(EncodeProcessorInformation({Groups({0})}));
    EXPECT_FALSE(model.ok);
    EXPECT_EQ(model.error, L"The system listed no active processor");
}

// Without a group record the machine is what the core records list.
TEST(ProcessorInformation, CoresStandInForAMissingGroupRecord)
{
    const TopologyResult model = Read(EncodeProcessorInformation({Core(0x3), Core(0x1, 1)}));
    ASSERT_TRUE(model.ok);
    EXPECT_EQ(model.topology.groupMasks, (std::vector<std::uint64_t>{0x3, 0x1}));
    EXPECT_EQ(model.topology.processors[2].group, 1u);
}

} // namespace

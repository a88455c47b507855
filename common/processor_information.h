#pragma once
// The buffer that GetLogicalProcessorInformationEx(RelationAll) fills, read
// and written byte by byte: it comes from outside the program, so every
// length and count in it is checked before it is used. No OS header: the
// record layouts are written out here as Microsoft documents them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// LOGICAL_PROCESSOR_RELATIONSHIP values.
enum class ProcessorRelation : std::uint32_t {
    Core = 0,
    NumaNode = 1,
    Cache = 2,
    Package = 3,
    Group = 4,
    Die = 5,
    NumaNodeEx = 6,
    Module = 7,
};

// PROCESSOR_CACHE_TYPE values.
enum class CacheKind : std::uint32_t { Unified = 0, Instruction = 1, Data = 2, Trace = 3 };

// GROUP_AFFINITY: processors `mask` of processor group `group`.
struct GroupMask {
    std::uint16_t group = 0;
    std::uint64_t mask = 0;
    bool operator==(const GroupMask&) const = default;
};

// PROCESSOR_GROUP_INFO.
struct ProcessorGroupInfo {
    std::uint8_t maximumProcessorCount = 0;
    std::uint8_t activeProcessorCount = 0;
    std::uint64_t activeProcessorMask = 0;
    bool operator==(const ProcessorGroupInfo&) const = default;
};

// One SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX record. Which fields count
// depends on `relation`:
// - Core, Package, Die, Module (PROCESSOR_RELATIONSHIP): flags,
//   efficiencyClass, masks;
// - NumaNode, NumaNodeEx (NUMA_NODE_RELATIONSHIP): nodeNumber, masks;
// - Cache (CACHE_RELATIONSHIP): cacheLevel, associativity, lineSize,
//   cacheSize, cacheKind, masks;
// - Group (GROUP_RELATIONSHIP): maximumGroupCount, groups;
// - any other value: nothing but the relation (the record is skipped).
// `groupCount` is the count as stored: a NUMA or cache record of older
// Windows versions stores 0 and has exactly one mask.
struct ProcessorRecord {
    std::uint32_t relation = 0;
    std::uint8_t flags = 0;
    std::uint8_t efficiencyClass = 0;
    std::uint32_t nodeNumber = 0;
    std::uint8_t cacheLevel = 0;
    std::uint8_t associativity = 0;
    std::uint16_t lineSize = 0;
    std::uint32_t cacheSize = 0;
    std::uint32_t cacheKind = 0;
    std::uint16_t groupCount = 0;
    std::vector<GroupMask> masks;
    std::uint16_t maximumGroupCount = 0;
    std::vector<ProcessorGroupInfo> groups;
    bool operator==(const ProcessorRecord&) const = default;
};

// PROCESSOR_RELATIONSHIP.Flags: the core runs more than one thread.
inline constexpr std::uint8_t kCoreHasSmt = 1;

struct ProcessorInformationResult {
    bool ok = false;
    std::wstring error; // why the buffer was refused, when !ok
    std::vector<ProcessorRecord> records;
};

// Reads every record of the buffer, in order. A record longer than its
// fields is accepted (later Windows versions may grow them); one that is
// shorter than its fields, or runs past the buffer, refuses the whole buffer.
ProcessorInformationResult ParseProcessorInformation(const std::uint8_t* data, std::size_t size);

// The buffer Windows would return for these records: each record exactly as
// long as its fields, reserved bytes zero, the stored counts those of the
// masks and groups given (`groupCount` is only read to keep the older
// layout's 0). Reading it gives the records back.
std::vector<std::uint8_t> EncodeProcessorInformation(const std::vector<ProcessorRecord>& records);

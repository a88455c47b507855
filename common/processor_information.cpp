/*
 * Turns the byte buffer of processor records into ProcessorRecord values and back again.
 * ParseProcessorInformation walks the buffer by the size stored in each record header and hands
 * one record at a time to ReadRecord, which checks the lengths and counts before it reads the
 * fields behind them. EncodeProcessorInformation lays the same fields out in the other direction.
 * Both directions take their offsets from the constants below and from MaskLayoutOf, so a layout
 * changed there changes reading and writing together. No state is kept between calls.
 */
#include "common/processor_information.h"

#include <cstdio>

#include "common/little_endian.h"

namespace {

// Byte offsets from the start of a record, as documented for each structure
// (the union begins after the 8-byte header of Relationship and Size).
constexpr std::size_t kHeaderSize = 8;
// PROCESSOR_RELATIONSHIP: Flags, EfficiencyClass, Reserved[20], GroupCount,
// GroupMask[].
constexpr std::size_t kProcessorFlags = 8, kProcessorClass = 9, kProcessorGroupCount = 30, kProcessorMasks = 32;
// NUMA_NODE_RELATIONSHIP: NodeNumber, Reserved[18], GroupCount, GroupMask[].
constexpr std::size_t kNodeNumber = 8, kNodeGroupCount = 30, kNodeMasks = 32;
// CACHE_RELATIONSHIP: Level, Associativity, LineSize, CacheSize, Type,
// Reserved[18], GroupCount, GroupMask[].
constexpr std::size_t kCacheLevel = 8, kCacheAssociativity = 9, kCacheLineSize = 10, kCacheSize = 12,
                      kCacheType = 16, kCacheGroupCount = 38, kCacheMasks = 40;
// GROUP_RELATIONSHIP: MaximumGroupCount, ActiveGroupCount, Reserved[20],
// GroupInfo[].
constexpr std::size_t kMaximumGroupCount = 8, kActiveGroupCount = 10, kGroupInfos = 32;
// GROUP_AFFINITY: Mask (KAFFINITY, 8 bytes), Group, Reserved[3].
constexpr std::size_t kGroupMaskSize = 16, kGroupMaskGroup = 8;
// PROCESSOR_GROUP_INFO: MaximumProcessorCount, ActiveProcessorCount,
// Reserved[38], ActiveProcessorMask.
constexpr std::size_t kGroupInfoSize = 48, kGroupInfoActiveCount = 1, kGroupInfoMask = 40;

// Builds the message for a refused record. The longest reason used here gives about 103 characters
// even with a 20-digit offset, so it fits; swprintf fails instead of cutting the text when the
// buffer is too small, so a longer reason needs a larger array.
std::wstring RecordError(std::size_t offset, const wchar_t* what)
{
    wchar_t text[160];
    std::swprintf(text, std::size(text), L"The processor information record at byte %zu %ls", offset, what);
    return text;
}

// These four relations share one layout, so ReadRecord and the encoder treat them alike.
bool IsProcessorKind(std::uint32_t relation)
{
    return relation == static_cast<std::uint32_t>(ProcessorRelation::Core) ||
           relation == static_cast<std::uint32_t>(ProcessorRelation::Package) ||
           relation == static_cast<std::uint32_t>(ProcessorRelation::Die) ||
           relation == static_cast<std::uint32_t>(ProcessorRelation::Module);
}

bool IsNodeKind(std::uint32_t relation)
{
    return relation == static_cast<std::uint32_t>(ProcessorRelation::NumaNode) ||
           relation == static_cast<std::uint32_t>(ProcessorRelation::NumaNodeEx);
}

// Where the masks of a record begin, and how many there are for a stored
// count: NUMA and cache records of older versions store 0 for one mask.
struct MaskLayout {
    // Both offsets count from the start of the record, header included; the count itself takes 2
    // bytes.
    std::size_t countAt = 0;
    std::size_t masksAt = 0;
    bool zeroMeansOne = false;
};

// Returns false, with the layout untouched, for the relations that carry no mask list. Group is
// one of them: its entries are 48-byte group infos, so both callers deal with it before they ask
// here.
bool MaskLayoutOf(std::uint32_t relation, MaskLayout& layout)
{
    if (IsProcessorKind(relation))
        layout = {kProcessorGroupCount, kProcessorMasks, false};
    else if (IsNodeKind(relation))
        layout = {kNodeGroupCount, kNodeMasks, true};
    else if (relation == static_cast<std::uint32_t>(ProcessorRelation::Cache))
        layout = {kCacheGroupCount, kCacheMasks, true};
    else
        return false;
    return true;
}

// A stored 0 in a cache record gives 1 mask, while a stored 0 in a core record gives 0 masks.
std::size_t MaskCount(const MaskLayout& layout, std::uint16_t stored)
{
    return stored == 0 && layout.zeroMeansOne ? 1 : stored;
}

// Reads the fields of one record whose bytes [0, size) are in the buffer.
// Returns null on success, else what is wrong.
const wchar_t* ReadRecord(const std::uint8_t* at, std::size_t size, ProcessorRecord& record)
{
    const std::uint32_t relation = record.relation;
    if (relation == static_cast<std::uint32_t>(ProcessorRelation::Group)) {
        // This check has to come before the subtraction below, which would wrap round to a huge
        // number for a shorter record.
        if (size < kGroupInfos)
            return L"is too short for a processor group list";
        record.maximumGroupCount = static_cast<std::uint16_t>(ReadLittleEndian(at + kMaximumGroupCount, 2));
        const std::size_t active = ReadLittleEndian(at + kActiveGroupCount, 2);
        // Dividing the room left avoids a product that could overflow. A record of 128 bytes
        // leaves 96, room for 2 groups of 48, so a count of 3 is refused.
        if (active > (size - kGroupInfos) / kGroupInfoSize)
            return L"lists more processor groups than it holds";
        for (std::size_t i = 0; i < active; ++i) {
            const std::uint8_t* info = at + kGroupInfos + i * kGroupInfoSize;
            record.groups.push_back({info[0], info[kGroupInfoActiveCount], ReadLittleEndian(info + kGroupInfoMask, 8)});
        }
        return nullptr;
    }
    MaskLayout layout;
    if (!MaskLayoutOf(relation, layout))
        return nullptr; // a kind this program does not use: skipped whole
    // Covers the fixed fields read below, which all lie before the masks, and keeps the later
    // subtraction from wrapping.
    if (size < layout.masksAt)
        return L"is too short for its kind";
    if (IsProcessorKind(relation)) {
        record.flags = at[kProcessorFlags];
        record.efficiencyClass = at[kProcessorClass];
    } else if (IsNodeKind(relation)) {
        record.nodeNumber = static_cast<std::uint32_t>(ReadLittleEndian(at + kNodeNumber, 4));
    } else {
        // What is left here is a cache record, since MaskLayoutOf accepts just the processor, node
        // and cache kinds. A new kind added there needs a branch of its own here.
        record.cacheLevel = at[kCacheLevel];
        record.associativity = at[kCacheAssociativity];
        record.lineSize = static_cast<std::uint16_t>(ReadLittleEndian(at + kCacheLineSize, 2));
        record.cacheSize = static_cast<std::uint32_t>(ReadLittleEndian(at + kCacheSize, 4));
        record.cacheKind = static_cast<std::uint32_t>(ReadLittleEndian(at + kCacheType, 4));
    }
    // The record keeps the count as stored, even when it is 0, so that the encoder can write the
    // older layout again; the loop runs on the derived count.
    record.groupCount = static_cast<std::uint16_t>(ReadLittleEndian(at + layout.countAt, 2));
    const std::size_t count = MaskCount(layout, record.groupCount);
    // An older cache record with a stored 0 still needs its one mask: 56 bytes leave 16 after
    // offset 40, which is just enough, while 48 bytes are refused.
    if (count > (size - layout.masksAt) / kGroupMaskSize)
        return L"lists more processor masks than it holds";
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* mask = at + layout.masksAt + i * kGroupMaskSize;
        record.masks.push_back(
            {static_cast<std::uint16_t>(ReadLittleEndian(mask + kGroupMaskGroup, 2)), ReadLittleEndian(mask, 8)});
    }
    return nullptr;
}

} // namespace

// Gives either the whole list or none of it: each failure clears the records read so far and
// leaves ok false. A size of 0 skips the loop and gives ok with no records.
ProcessorInformationResult ParseProcessorInformation(const std::uint8_t* data, std::size_t size)
{
    ProcessorInformationResult result;
    std::size_t offset = 0;
    while (offset < size) {
        // Cannot wrap, because offset is below size here; the check of recordSize against what is
        // left keeps offset from ever passing size.
        const std::size_t left = size - offset;
        if (left < kHeaderSize) {
            result.error = RecordError(offset, L"is cut short");
            result.records.clear();
            return result;
        }
        const std::uint8_t* at = data + offset;
        const std::uint64_t recordSize = ReadLittleEndian(at + 4, 4);
        // A size below the header would never move on; one past the end
        // would read outside the buffer.
        if (recordSize < kHeaderSize || recordSize > left) {
            result.error = RecordError(offset, recordSize < kHeaderSize ? L"has a size below 8 bytes"
                                                                        : L"runs past the end of the buffer");
            result.records.clear();
            return result;
        }
        ProcessorRecord record;
        record.relation = static_cast<std::uint32_t>(ReadLittleEndian(at, 4));
        // ReadRecord gets the record's own size and not all that is left, so a count that is too
        // large cannot make it read into the next record.
        if (const wchar_t* what = ReadRecord(at, static_cast<std::size_t>(recordSize), record)) {
            result.error = RecordError(offset, what);
            result.records.clear();
            return result;
        }
        result.records.push_back(std::move(record));
        // Moves on by the stored size, which also skips trailing bytes that ReadRecord did not
        // use.
        offset += static_cast<std::size_t>(recordSize);
    }
    result.ok = true;
    return result;
}

std::vector<std::uint8_t> EncodeProcessorInformation(const std::vector<ProcessorRecord>& records)
{
    std::vector<std::uint8_t> out;
    for (const ProcessorRecord& record : records) {
        const std::size_t start = out.size();
        // Stays at its defaults for a group record, which leaves the loop body before the layout
        // is used.
        MaskLayout layout;
        // A relation with no known layout keeps this size and is written as a bare header. A core
        // record with one mask takes 32 + 16 = 48 bytes.
        std::size_t size = kHeaderSize;
        if (record.relation == static_cast<std::uint32_t>(ProcessorRelation::Group))
            size = kGroupInfos + record.groups.size() * kGroupInfoSize;
        else if (MaskLayoutOf(record.relation, layout))
            size = layout.masksAt + record.masks.size() * kGroupMaskSize;
        // The added bytes are zero, which is what fills the reserved fields. Growing may move the
        // storage, so the writes below start from out.data() afresh or index into out.
        out.resize(start + size);
        StoreLittleEndian(out.data() + start, record.relation, 4);
        StoreLittleEndian(out.data() + start + 4, size, 4);
        if (record.relation == static_cast<std::uint32_t>(ProcessorRelation::Group)) {
            StoreLittleEndian(out.data() + start + kMaximumGroupCount, record.maximumGroupCount, 2);
            StoreLittleEndian(out.data() + start + kActiveGroupCount, record.groups.size(), 2);
            for (std::size_t i = 0; i < record.groups.size(); ++i) {
                const std::size_t info = start + kGroupInfos + i * kGroupInfoSize;
                out[info] = record.groups[i].maximumProcessorCount;
                out[info + kGroupInfoActiveCount] = record.groups[i].activeProcessorCount;
                StoreLittleEndian(out.data() + info + kGroupInfoMask, record.groups[i].activeProcessorMask, 8);
            }
            continue;
        }
        // True just for the bare headers, as the known layouts start their masks at byte 32 or 40.
        if (size == kHeaderSize)
            continue;
        if (IsProcessorKind(record.relation)) {
            out[start + kProcessorFlags] = record.flags;
            out[start + kProcessorClass] = record.efficiencyClass;
        } else if (IsNodeKind(record.relation)) {
            StoreLittleEndian(out.data() + start + kNodeNumber, record.nodeNumber, 4);
        } else {
            out[start + kCacheLevel] = record.cacheLevel;
            out[start + kCacheAssociativity] = record.associativity;
            StoreLittleEndian(out.data() + start + kCacheLineSize, record.lineSize, 2);
            StoreLittleEndian(out.data() + start + kCacheSize, record.cacheSize, 4);
            StoreLittleEndian(out.data() + start + kCacheType, record.cacheKind, 4);
        }
        // The count follows the masks given; 0 stays 0 for the one mask of
        // the older layout.
        const bool olderLayout = layout.zeroMeansOne && record.groupCount == 0 && record.masks.size() == 1;
        // A cache record with groupCount 0 and one mask stores 0, and with two masks stores 2. Any
        // other groupCount gives way to the number of masks.
        StoreLittleEndian(out.data() + start + layout.countAt, olderLayout ? 0 : record.masks.size(), 2);
        for (std::size_t i = 0; i < record.masks.size(); ++i) {
            const std::size_t mask = start + layout.masksAt + i * kGroupMaskSize;
            StoreLittleEndian(out.data() + mask, record.masks[i].mask, 8);
            StoreLittleEndian(out.data() + mask + kGroupMaskGroup, record.masks[i].group, 2);
        }
    }
    return out;
}

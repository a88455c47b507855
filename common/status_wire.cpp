/*
 * Turns an EngineStatus into one flat little-endian reply and back. EncodeStatus writes a header
 * with magic, version and total length, then the body, and cuts texts and lists to fixed limits.
 * DecodeStatus takes the same fields in the same order and checks a count against its limit before
 * it sizes a list by it. Nothing in the bytes names a field, so the writing and the reading of a
 * part have to change together. A caller that holds only the first bytes can ask
 * AnnouncedStatusLength how long the whole reply is.
 */
#include "common/status_wire.h"

#include <algorithm>
#include <string>

#include "common/little_endian.h"

namespace {

// Written low byte first, so the reply begins with these four letters in reading order.
constexpr std::uint32_t kMagic = 0x54534D56; // "VMST"
// 2 added the engine's run state, its reason, the stored settings and the
// notices; 3 the threads left alone for their own masks and the flags of the
// settings that override them and that open every thread; 4 when the settings in effect were read and a
// change that could not be used, before the notices; 5 the profiles (as
// stored, in effect and in a change not used, and each one's part of the
// last cycle) and each pinned thread's, at the end; 6 the processor groups
// (the prioritized processors of every group as stored, in effect and in a
// change not used, what each pinned thread was given, and the machine's
// active processors per group), at the end. A reader reads its own
// version and those back to kOldestStatusWireVersion and refuses the others
// (see StatusReplyVersion).
constexpr std::uint16_t kVersion = kStatusWireVersion;
// The default limit on both sides: CWriter cuts a longer text to it, CReader refuses the whole
// reply.
constexpr std::size_t kMaxTextUnits = 32768; // of a pattern list; a name is far shorter

// These bit values are part of the format: moving one would make a reader of the same version set
// the wrong setting.
constexpr std::uint32_t kFlagEnableDlm = 0x1;
constexpr std::uint32_t kFlagNumaFix = 0x2;
constexpr std::uint32_t kFlagOverrideThreadMasks = 0x4;
constexpr std::uint32_t kFlagOpenEveryThread = 0x8;
// 0xF at present. A new flag has to be added here as well, or SetFlags refuses every reply that
// carries it.
constexpr std::uint32_t kKnownFlags = kFlagEnableDlm | kFlagNumaFix | kFlagOverrideThreadMasks | kFlagOpenEveryThread;
constexpr std::size_t kMaxNameUnits = 259; // an executable's name, as a snapshot gives it
// EncodeStatus drops the notices past this number, and ReadRunState refuses a reply that announces
// more.
constexpr std::size_t kMaxNotices = 16;
// A reply carries this many profiles at most, and of their pattern lists
// the beginning: enough to tell them apart, while the reply stays short.
constexpr std::size_t kMaxWireProfiles = 32;
// In UTF-16 units, for each of the two lists of a profile. Because of this cut, profiles read from
// a reply can hold less than the settings they came from.
constexpr std::size_t kMaxProfileTextUnits = 256;

// Appends fields to a growing buffer without padding or alignment; the order of the calls is the
// layout.
class CWriter {
public:
    void U16(std::uint16_t v) { Bytes(v, 2); }
    void U32(std::uint32_t v) { Bytes(v, 4); }
    void U64(std::uint64_t v) { Bytes(v, 8); }
    // Writes the number of units in 4 bytes, then 2 bytes for each unit, without a terminator.
    // "abc" takes 4 + 6 = 10 bytes, an empty text just the 4 of its count. The count is the one
    // after the cut, so it agrees with what follows.
    void Text(const std::wstring& text, std::size_t maxUnits = kMaxTextUnits)
    {
        const std::size_t units = std::min(text.size(), maxUnits);
        U32(static_cast<std::uint32_t>(units));
        for (std::size_t i = 0; i < units; ++i)
            U16(static_cast<std::uint16_t>(text[i]));
    }
    std::vector<std::uint8_t>& Data() { return m_data; }

private:
    void Bytes(std::uint64_t v, std::size_t count) { AppendLittleEndian(m_data, v, count); }
    std::vector<std::uint8_t> m_data;
};

// Walks over bytes it does not own, so they have to outlive it. m_pos never passes m_size, which
// keeps the subtraction m_size - m_pos from wrapping. Each read reports whether it succeeded, so
// callers chain them with && and stop at the first failure.
class CReader {
public:
    CReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool U16(std::uint16_t& v) { return Bytes(v, 2); }
    bool U32(std::uint32_t& v) { return Bytes(v, 4); }
    bool U64(std::uint64_t& v) { return Bytes(v, 8); }
    bool Text(std::wstring& text, std::size_t maxUnits = kMaxTextUnits)
    {
        std::uint32_t units = 0;
        // The count is compared with the bytes that are left before the text is resized, so a
        // false count cannot cause a large allocation. With 10 bytes left a count of 5 passes and
        // 6 is refused. Dividing what is left, rather than doubling the count, avoids an overflow.
        if (!U32(units) || units > maxUnits || units > (m_size - m_pos) / 2)
            return false;
        text.resize(units);
        for (std::uint32_t i = 0; i < units; ++i) {
            std::uint16_t unit = 0;
            // The result can be ignored, since the check above already made sure that all units
            // are there.
            U16(unit);
            text[i] = static_cast<wchar_t>(unit);
        }
        return true;
    }
    bool AtEnd() const { return m_pos == m_size; }

private:
    template <typename T>
    bool Bytes(T& v, std::size_t count)
    {
        // On a short buffer neither the value nor the position changes.
        if (m_size - m_pos < count)
            return false;
        v = static_cast<T>(ReadLittleEndian(m_data + m_pos, count));
        m_pos += count;
        return true;
    }
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

std::uint32_t Flags(const EngineSettings& settings)
{
    return (settings.enableDLM ? kFlagEnableDlm : 0) | (settings.applyNumaFix ? kFlagNumaFix : 0) |
           (settings.overrideThreadMasks ? kFlagOverrideThreadMasks : 0) |
           (settings.openEveryThread ? kFlagOpenEveryThread : 0);
}

// Sets all four settings from the bits, then returns false if an unknown bit is set. 0x5 turns on
// enableDLM and overrideThreadMasks alone; 0x10 is refused. The settings are written even then, so
// a caller has to drop them on false.
bool SetFlags(std::uint32_t flags, EngineSettings& settings)
{
    settings.enableDLM = (flags & kFlagEnableDlm) != 0;
    settings.applyNumaFix = (flags & kFlagNumaFix) != 0;
    settings.overrideThreadMasks = (flags & kFlagOverrideThreadMasks) != 0;
    settings.openEveryThread = (flags & kFlagOpenEveryThread) != 0;
    return (flags & ~kKnownFlags) == 0;
}

// False for anything but a status reply; `version` is that of the reply.
bool ReadHeader(CReader& in, std::uint16_t& version, std::uint32_t& total)
{
    // Reads the fields in wire order before it compares them. The version is not judged here,
    // which lets StatusReplyVersion report one that this program cannot decode.
    std::uint32_t magic = 0;
    std::uint16_t reserved = 0;
    return in.U32(magic) && in.U16(version) && in.U16(reserved) && in.U32(total) && magic == kMagic &&
           reserved == 0 && total >= kStatusHeaderSize;
}

// False for anything but this kind of reply in a version this program reads.
bool ReadReadableHeader(CReader& in, std::uint16_t& version, std::uint32_t& total)
{
    return ReadHeader(in, version, total) && version >= kOldestStatusWireVersion && version <= kVersion;
}

// Settings as stored: their flags, numbers and patterns.
void WriteStoredSettings(CWriter& out, const EngineSettings& settings)
{
    // Profiles and group pairs are not written here: they came with later versions and follow at
    // the end of the reply. Adding a field here would shift everything after it, for the stored
    // settings and for the unused change alike.
    out.U32(Flags(settings));
    out.U32(settings.refreshRate);
    out.U32(settings.threadCount);
    out.U64(settings.prioritizedAffinity);
    out.Text(settings.inclusions);
    out.Text(settings.exclusions);
}

bool ReadStoredSettings(CReader& in, EngineSettings& settings)
{
    std::uint32_t flags = 0;
    // The && chain is the wire order as well as the error check; its operands cannot be
    // rearranged.
    return in.U32(flags) && SetFlags(flags, settings) && in.U32(settings.refreshRate) &&
           in.U32(settings.threadCount) && in.U64(settings.prioritizedAffinity) && in.Text(settings.inclusions) &&
           in.Text(settings.exclusions);
}

void WriteProfiles(CWriter& out, const std::vector<ProfileSettings>& profiles)
{
    // The count written is the capped one: with 40 profiles it says 32, and the last 8 are left
    // out.
    const std::size_t count = std::min(profiles.size(), kMaxWireProfiles);
    out.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const ProfileSettings& profile = profiles[i];
        out.Text(profile.name, kMaxProfileNameLength);
        out.Text(profile.inclusions, kMaxProfileTextUnits);
        out.Text(profile.exclusions, kMaxProfileTextUnits);
        out.U64(profile.prioritizedAffinity);
        out.U32(profile.threadCount);
        out.U32(profile.keepOthersOff ? 1 : 0);
    }
}

bool ReadProfiles(CReader& in, std::vector<ProfileSettings>& profiles)
{
    std::uint32_t count = 0;
    if (!in.U32(count) || count > kMaxWireProfiles)
        return false;
    profiles.resize(count);
    for (ProfileSettings& profile : profiles) {
        std::uint32_t keepOthersOff = 0;
        // The limits match those of WriteProfiles. The flag takes a whole 32-bit field and must be
        // 0 or 1; another value means that the reader is out of step with the data.
        if (!in.Text(profile.name, kMaxProfileNameLength) || !in.Text(profile.inclusions, kMaxProfileTextUnits) ||
            !in.Text(profile.exclusions, kMaxProfileTextUnits) || !in.U64(profile.prioritizedAffinity) ||
            !in.U32(profile.threadCount) || !in.U32(keepOthersOff) || keepOthersOff > 1)
            return false;
        profile.keepOthersOff = keepOthersOff != 0;
    }
    return true;
}

// What came in version 5, at the end.
bool ReadProfileParts(CReader& in, EngineStatus& status)
{
    // No count precedes these names: there is one for each pinned thread, in the order of the list
    // that ReadBody has already sized. That list has to be read first and not be reordered in
    // between.
    for (PinnedThreadStatus& thread : status.pinned)
        if (!in.Text(thread.profile, kMaxProfileNameLength))
            return false;
    std::uint32_t count = 0;
    if (!ReadProfiles(in, status.stored.profiles) || !ReadProfiles(in, status.settings.profiles) ||
        !ReadProfiles(in, status.unused.profiles) || !in.U32(count) || count > kMaxWireProfiles)
        return false;
    status.profiles.resize(count);
    for (ProfileStatus& profile : status.profiles) {
        std::uint32_t keeping = 0;
        if (!in.Text(profile.name, kMaxProfileNameLength) || !in.U32(profile.processes) || !in.U32(profile.sampled) ||
            !in.U32(profile.pinned) || !in.U64(profile.mask) || !in.U32(keeping) || keeping > 1)
            return false;
        profile.keepingOthersOff = keeping != 0;
    }
    return true;
}

void WriteGroupAffinity(CWriter& out, const GroupAffinity& affinity)
{
    out.U16(affinity.group);
    out.U64(affinity.mask);
}

void WriteGroups(CWriter& out, const std::vector<GroupAffinity>& selection)
{
    // Pairs past kMaxProcessorGroups are dropped, because ReadGroups refuses a longer list.
    const std::size_t count = std::min<std::size_t>(selection.size(), kMaxProcessorGroups);
    out.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        WriteGroupAffinity(out, selection[i]);
}

bool ReadGroupAffinity(CReader& in, GroupAffinity& affinity)
{
    // A group number out of range fails the whole reply, so code that uses a decoded pair can rely
    // on group < kMaxProcessorGroups. A pair takes 10 bytes: 2 for the group and 8 for the mask.
    return in.U16(affinity.group) && affinity.group < kMaxProcessorGroups && in.U64(affinity.mask);
}

bool ReadGroups(CReader& in, std::vector<GroupAffinity>& selection)
{
    std::uint32_t count = 0;
    if (!in.U32(count) || count > kMaxProcessorGroups)
        return false;
    selection.resize(count);
    for (GroupAffinity& affinity : selection)
        if (!ReadGroupAffinity(in, affinity))
            return false;
    return true;
}

// What came in version 6, at the end.
bool ReadGroupParts(CReader& in, EngineStatus& status)
{
    if (!ReadGroups(in, status.stored.prioritizedGroups) || !ReadGroups(in, status.settings.prioritizedGroups) ||
        !ReadGroups(in, status.unused.prioritizedGroups))
        return false;
    // Like the profile names, these pairs come without a count, one for each entry of
    // status.pinned.
    for (PinnedThreadStatus& thread : status.pinned)
        if (!ReadGroupAffinity(in, thread.given))
            return false;
    std::uint32_t groups = 0;
    if (!in.U32(groups) || groups > kMaxProcessorGroups)
        return false;
    // The index in this list is the group number; the masks are sent without one.
    status.groupMasks.resize(groups);
    for (std::uint64_t& mask : status.groupMasks)
        if (!in.U64(mask))
            return false;
    return true;
}

// What came in version 4, before the notices.
bool ReadSettingsHistory(CReader& in, EngineStatus& status)
{
    std::uint32_t reloaded = 0;
    if (!in.U64(status.settingsReadTime) || !in.U32(reloaded) || reloaded > 1 || !in.Text(status.unusedReason) ||
        !ReadStoredSettings(in, status.unused))
        return false;
    status.settingsReloaded = reloaded != 0;
    return true;
}

// What came in versions 2 to 4, after the lists of version 1.
bool ReadRunState(CReader& in, std::uint16_t version, EngineStatus& status)
{
    std::uint32_t runState = 0, notices = 0;
    // The run state is checked as a number before the cast below, so the enum never gets a value
    // past the last known one. The history of version 4 lies between the stored settings and the
    // notices, so it has to be read at this point of the chain or skipped for an older reply.
    if (!in.U32(runState) || runState > kLastEngineRunState || !in.Text(status.reason) ||
        !ReadStoredSettings(in, status.stored) || (version >= 4 && !ReadSettingsHistory(in, status)) ||
        !in.U32(notices) || notices > kMaxNotices)
        return false;
    status.runState = static_cast<EngineRunState>(runState);
    status.notices.resize(notices);
    for (std::wstring& notice : status.notices)
        if (!in.Text(notice))
            return false;
    // leftAloneOwnMask is read without a version test, so each version that the header check lets
    // through has to carry it. The later parts are tested one by one: a reply of version 5 has the
    // profiles but ends before the groups.
    return in.U32(status.leftAloneOwnMask) && (version < 5 || ReadProfileParts(in, status)) &&
           (version < 6 || ReadGroupParts(in, status));
}

bool ReadBody(CReader& in, std::uint16_t version, EngineStatus& status)
{
    std::uint32_t flags = 0, pinnedCount = 0, releasedCount = 0;
    // The settings in effect have a layout of their own: the machine's and the cycle's numbers
    // stand between their mask and their patterns, so ReadStoredSettings cannot be used here.
    if (!in.U32(flags) || !in.U32(status.settings.refreshRate) || !in.U32(status.settings.threadCount) ||
        !in.U64(status.settings.prioritizedAffinity) || !in.U32(status.processors) || !in.U64(status.activeMask) ||
        !in.U64(status.cycles) || !in.U64(status.lastCycleTime) || !in.U32(status.threadsSampled) ||
        !in.U32(status.processCount) || !in.Text(status.settings.inclusions) || !in.Text(status.settings.exclusions) ||
        !in.U32(status.pinnedTotal) || !in.U32(pinnedCount))
        return false;
    if (!SetFlags(flags, status.settings))
        return false;
    // pinnedTotal may be larger than the list, which is capped, but never smaller.
    if (pinnedCount > kMaxReplyThreads || pinnedCount > status.pinnedTotal)
        return false;
    status.pinned.resize(pinnedCount);
    for (PinnedThreadStatus& thread : status.pinned) {
        if (!in.U32(thread.processId) || !in.U32(thread.threadId) || !in.U32(thread.usage) ||
            !in.Text(thread.processName, kMaxNameUnits))
            return false;
    }
    if (!in.U32(releasedCount) || releasedCount > kMaxReplyThreads)
        return false;
    status.released.resize(releasedCount);
    for (std::uint32_t& threadId : status.released) {
        if (!in.U32(threadId))
            return false;
    }
    // Bytes left over fail the reply too. A field added without a new version number would
    // therefore make readers of the same version refuse it.
    return ReadRunState(in, version, status) && in.AtEnd();
}

} // namespace

std::vector<std::uint8_t> EncodeStatus(const EngineStatus& status)
{
    CWriter out;
    out.U32(kMagic);
    out.U16(kVersion);
    out.U16(0);
    out.U32(0); // the total length, filled in below
    out.U32(Flags(status.settings));
    out.U32(status.settings.refreshRate);
    out.U32(status.settings.threadCount);
    out.U64(status.settings.prioritizedAffinity);
    out.U32(status.processors);
    out.U64(status.activeMask);
    out.U64(status.cycles);
    out.U64(status.lastCycleTime);
    out.U32(status.threadsSampled);
    out.U32(status.processCount);
    out.Text(status.settings.inclusions);
    out.Text(status.settings.exclusions);
    // This capped count is used three times: for the list here, and for the profile names and the
    // given groups further down. They have to agree, since only the first of them writes it.
    const std::size_t pinned = std::min(status.pinned.size(), kMaxReplyThreads);
    // Raises a total that is too small to the number listed, as ReadBody requires: a pinnedTotal
    // of 0 with 3 threads listed goes out as 3.
    out.U32(std::max(status.pinnedTotal, static_cast<std::uint32_t>(pinned)));
    out.U32(static_cast<std::uint32_t>(pinned));
    for (std::size_t i = 0; i < pinned; ++i) {
        const PinnedThreadStatus& thread = status.pinned[i];
        out.U32(thread.processId);
        out.U32(thread.threadId);
        out.U32(thread.usage);
        out.Text(thread.processName.substr(0, kMaxNameUnits));
    }
    const std::size_t released = std::min(status.released.size(), kMaxReplyThreads);
    out.U32(static_cast<std::uint32_t>(released));
    for (std::size_t i = 0; i < released; ++i)
        out.U32(status.released[i]);
    out.U32(static_cast<std::uint32_t>(status.runState));
    out.Text(status.reason);
    WriteStoredSettings(out, status.stored);
    out.U64(status.settingsReadTime);
    out.U32(status.settingsReloaded ? 1 : 0);
    out.Text(status.unusedReason);
    WriteStoredSettings(out, status.unused);
    const std::size_t notices = std::min(status.notices.size(), kMaxNotices);
    out.U32(static_cast<std::uint32_t>(notices));
    for (std::size_t i = 0; i < notices; ++i)
        out.Text(status.notices[i]);
    out.U32(status.leftAloneOwnMask);
    for (std::size_t i = 0; i < pinned; ++i)
        out.Text(status.pinned[i].profile, kMaxProfileNameLength);
    WriteProfiles(out, status.stored.profiles);
    WriteProfiles(out, status.settings.profiles);
    WriteProfiles(out, status.unused.profiles);
    const std::size_t profiles = std::min(status.profiles.size(), kMaxWireProfiles);
    out.U32(static_cast<std::uint32_t>(profiles));
    for (std::size_t i = 0; i < profiles; ++i) {
        const ProfileStatus& profile = status.profiles[i];
        out.Text(profile.name, kMaxProfileNameLength);
        out.U32(profile.processes);
        out.U32(profile.sampled);
        out.U32(profile.pinned);
        out.U64(profile.mask);
        out.U32(profile.keepingOthersOff ? 1 : 0);
    }
    WriteGroups(out, status.stored.prioritizedGroups);
    WriteGroups(out, status.settings.prioritizedGroups);
    WriteGroups(out, status.unused.prioritizedGroups);
    for (std::size_t i = 0; i < pinned; ++i)
        WriteGroupAffinity(out, status.pinned[i].given);
    const std::size_t groups = std::min<std::size_t>(status.groupMasks.size(), kMaxProcessorGroups);
    out.U32(static_cast<std::uint32_t>(groups));
    for (std::size_t i = 0; i < groups; ++i)
        out.U64(status.groupMasks[i]);

    std::vector<std::uint8_t>& data = out.Data();
    // The length is known only now. It belongs at offset 8, after the magic (4 bytes), the version
    // (2) and the reserved field (2), and it counts the header too.
    StoreLittleEndian(data.data() + 8, data.size(), 4);
    // data is a reference to the writer's member, so without std::move the whole buffer would be
    // copied.
    return std::move(data);
}

// Returns 0 when the bytes are too few for a header, are no status reply or have a version outside
// the readable range. The length is given as announced; the comparison with kMaxStatusReply is
// left to DecodeStatus.
std::size_t AnnouncedStatusLength(const std::uint8_t* data, std::size_t size)
{
    CReader in(data, size);
    std::uint16_t version = 0;
    std::uint32_t total = 0;
    return ReadReadableHeader(in, version, total) ? total : 0;
}

// Returns 0 for what is not a status reply, and otherwise the version even if DecodeStatus would
// refuse it, so a caller can tell a reply of another version from foreign data.
std::uint16_t StatusReplyVersion(const std::uint8_t* data, std::size_t size)
{
    CReader in(data, size);
    std::uint16_t version = 0;
    std::uint32_t total = 0;
    return ReadHeader(in, version, total) ? version : 0;
}

StatusDecode DecodeStatus(const std::uint8_t* data, std::size_t size, EngineStatus& status)
{
    CReader in(data, size);
    std::uint16_t version = 0;
    std::uint32_t total = 0;
    if (size < kStatusHeaderSize)
        return StatusDecode::CutShort;
    if (!ReadReadableHeader(in, version, total))
        return StatusDecode::NotStatus;
    // Comes before the test for missing bytes, so an announced length over the limit is reported
    // as such and not as a reply that more bytes could complete.
    if (total > kMaxStatusReply)
        return StatusDecode::TooLarge;
    // For an announced length of 500 within the limit, 300 bytes are CutShort, 501 are NotStatus,
    // and exactly 500 go on to the body.
    if (size < total)
        return StatusDecode::CutShort;
    if (size > total)
        return StatusDecode::NotStatus;
    // Decoding into a fresh object leaves the caller's status untouched on failure. It also means
    // that fields which an older version lacks keep their defaults instead of values from an
    // earlier reply.
    EngineStatus decoded;
    if (!ReadBody(in, version, decoded))
        return StatusDecode::NotStatus;
    status = std::move(decoded);
    return StatusDecode::Ok;
}

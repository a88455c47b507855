/*
 * Walks the chain of process records in a raw buffer and flattens it into the snapshot's arrays of
 * processes, threads and names, with each process holding positions into the other two. A record's
 * link and thread count are checked before anything of it is stored. A failed check leaves the
 * loop, and the partly filled snapshot is cleared; only a record whose link is 0 ends the walk in
 * success.
 */
#include "engine/system_process_information.h"

#include <algorithm>
#include <string_view>

#include "common/little_endian.h"

namespace {

// Offsets in a process record.
constexpr std::size_t kNextEntryOffset = 0x00;
constexpr std::size_t kNumberOfThreads = 0x04;
constexpr std::size_t kImageNameLength = 0x38; // bytes, without a terminator
constexpr std::size_t kImageNameBuffer = 0x40;
constexpr std::size_t kUniqueProcessId = 0x50;
// Offsets in a thread record.
constexpr std::size_t kKernelTime = 0x00;
constexpr std::size_t kUserTime = 0x08;
constexpr std::size_t kCreateTime = 0x10;
constexpr std::size_t kClientThread = 0x30;

constexpr std::size_t kMaxNameUnits = 259; // as a snapshot entry holds it
constexpr std::wstring_view kIdleName = L"[System Process]";

// Does no bounds check: the caller must already know that the field lies in the buffer.
std::uint64_t Read(const std::uint8_t* record, std::size_t offset, std::size_t size)
{
    return ReadLittleEndian(record + offset, size);
}

void AddName(SystemSnapshot& snapshot, SystemProcess& process, std::span<const std::uint8_t> units)
{
    // An offset, not a pointer, because `names` may reallocate as later names are added.
    process.nameOffset = static_cast<std::uint32_t>(snapshot.names.size());
    // A name ends at its first NUL, as a snapshot entry shows it.
    const std::size_t limit = std::min(units.size() / 2, kMaxNameUnits);
    process.nameLength = 0;
    // Halving the byte count drops an odd last byte: 7 bytes give at most 3 units.
    for (std::size_t i = 0; i < limit; ++i) {
        const auto unit = static_cast<wchar_t>(ReadLittleEndian(units.data() + 2 * i, 2));
        if (unit == L'\0')
            break;
        snapshot.names.push_back(unit);
        ++process.nameLength;
    }
    // Added even for an empty name, and not counted in `nameLength`.
    snapshot.names.push_back(L'\0');
}

} // namespace

bool ParseSystemProcessInformation(std::span<const std::uint8_t> buffer, std::uint64_t bufferAddress,
                                   SystemSnapshot& snapshot)
{
    snapshot.Clear();
    std::size_t at = 0;
    for (;;) {
        // The size is compared first, since the unsigned subtraction would wrap for a buffer
        // shorter than one record.
        if (buffer.size() < kProcessRecordSize || at > buffer.size() - kProcessRecordSize)
            break;
        const std::uint8_t* record = buffer.data() + at;
        const std::uint64_t next = Read(record, kNextEntryOffset, 4);
        const std::uint64_t threads = Read(record, kNumberOfThreads, 4);
        const std::size_t threadsAt = at + kProcessRecordSize;
        // A link shorter than a record would overlap this one. A link to the very end of the
        // buffer passes here and fails at the size check of the next round.
        if (next != 0 && (next < kProcessRecordSize || next > buffer.size() - at))
            break;
        // The threads must lie in the buffer, and before the next record.
        const std::size_t room = next != 0 ? std::min<std::size_t>(next, buffer.size() - at) : buffer.size() - at;
        // Dividing avoids a product that could overflow. With a link of 0x1A0, 0xA0 bytes are left
        // for threads, so a count of 2 passes and 3 fails.
        if (threads > (room - kProcessRecordSize) / kThreadRecordSize)
            break;

        SystemProcess& process = snapshot.processes.emplace_back();
        process.processId = static_cast<std::uint32_t>(Read(record, kUniqueProcessId, 8));
        const std::uint64_t nameBytes = Read(record, kImageNameLength, 2);
        const std::uint64_t nameAddress = Read(record, kImageNameBuffer, 8);
        std::span<const std::uint8_t> name;
        // Each comparison keeps the next subtraction from wrapping. The name may lie anywhere in
        // the buffer, not just in its own record.
        if (nameAddress >= bufferAddress && nameAddress - bufferAddress <= buffer.size() &&
            nameBytes <= buffer.size() - (nameAddress - bufferAddress))
            name = buffer.subspan(static_cast<std::size_t>(nameAddress - bufferAddress), static_cast<std::size_t>(nameBytes));
        if (process.processId == 0 && name.empty()) {
            process.nameOffset = static_cast<std::uint32_t>(snapshot.names.size());
            process.nameLength = static_cast<std::uint32_t>(kIdleName.size());
            snapshot.names.insert(snapshot.names.end(), kIdleName.begin(), kIdleName.end());
            snapshot.names.push_back(L'\0');
        } else {
            AddName(snapshot, process, name);
        }

        // Taken before the threads are appended, so it is the position of this process's first
        // one.
        process.firstThread = static_cast<std::uint32_t>(snapshot.threads.size());
        process.threadCount = static_cast<std::uint32_t>(threads);
        for (std::uint64_t i = 0; i < threads; ++i) {
            const std::uint8_t* thread = buffer.data() + threadsAt + i * kThreadRecordSize;
            SystemThread& entry = snapshot.threads.emplace_back();
            entry.threadId = static_cast<std::uint32_t>(Read(thread, kClientThread, 8));
            // The process a thread names is its record's own.
            entry.processId = process.processId;
            entry.times.CreationTime = Read(thread, kCreateTime, 8);
            entry.times.KernelTime = Read(thread, kKernelTime, 8);
            entry.times.UserTime = Read(thread, kUserTime, 8);
        }
        if (next == 0)
            return true;
        at += static_cast<std::size_t>(next);
    }
    snapshot.Clear();
    return false;
}

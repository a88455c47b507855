/*
 * Carries out the engine's operating system interface with Win32 calls, plus two ntdll queries
 * found at run time for what Win32 does not offer. One object, handed out by GetWin32EngineOs,
 * serves every caller. Most methods pass a single call through and turn its failure into null,
 * zero or false; handles they open belong to the caller, who returns them through CloseHandle.
 * Processes and threads can be listed either by walking a Toolhelp snapshot or by one system query
 * into a buffer that is kept between calls.
 */
#include "engine/win32/win32_engine_os.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <vector>

#include "engine/system_process_information.h"

// The engine names the system's values without its headers; they must be the
// system's own.
static_assert(kWaitInfinite == INFINITE);
static_assert(kSnapProcess == TH32CS_SNAPPROCESS && kSnapThread == TH32CS_SNAPTHREAD);
static_assert(kProcessQueryInformation == PROCESS_QUERY_INFORMATION &&
              kProcessSetInformation == PROCESS_SET_INFORMATION);
static_assert(kThreadQueryInformation == THREAD_QUERY_INFORMATION &&
              kThreadSetInformation == THREAD_SET_INFORMATION);

namespace {

std::uint64_t ToUInt64(const FILETIME& time)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

void CopyProcessEntry(const PROCESSENTRY32W& from, ProcessEntry& to)
{
    to.th32ProcessID = from.th32ProcessID;
    // The limit of 259 puts the terminator at index 259 at the latest, even when the source has no
    // NUL within its 260 characters.
    const std::size_t length = wcsnlen(from.szExeFile, 259);
    std::wmemcpy(to.szExeFile, from.szExeFile, length);
    to.szExeFile[length] = L'\0';
}

// What NtQueryInformationThread gives for its class 0, the thread's basic
// information. Win32 has no call that reads a thread's mask.
struct ThreadBasicRecord {
    // Order and widths must match what the system writes, because the query is given this exact
    // size. Only AffinityMask is read; the fields before it keep it at its offset, 32 in a 64-bit
    // build.
    LONG ExitStatus;
    PVOID TebBaseAddress;
    HANDLE UniqueProcess, UniqueThread;
    KAFFINITY AffinityMask;
    LONG Priority;
    LONG BasePriority;
};
constexpr ULONG kThreadBasicInformation = 0;
using NtQueryInformationThreadFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

NtQueryInformationThreadFn LoadNtQueryInformationThread()
{
    // ntdll is mapped into every Win32 process, so its handle is looked up without loading it and
    // nothing has to be released. The result is null when the export is not there, and callers
    // test for that.
    return reinterpret_cast<NtQueryInformationThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
}

// NtQuerySystemInformation's class for every process with its threads.
constexpr ULONG kSystemProcessInformation = 5;
// Negative once signed, like every NTSTATUS error, so it has to be compared before the general
// test for a negative status.
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using NtQuerySystemInformationFn = LONG(NTAPI*)(ULONG, PVOID, ULONG, PULONG);

NtQuerySystemInformationFn LoadNtQuerySystemInformation()
{
    return reinterpret_cast<NtQuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
}

// The active processors of each processor group; empty when the system does
// not say.
std::vector<std::uint64_t> ActiveGroupMasks()
{
    DWORD length = 0;
    // Called without a buffer only to learn the size: this call is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and to leave the needed bytes in length.
    GetLogicalProcessorInformationEx(RelationGroup, nullptr, &length);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length < sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX))
        return {};
    std::vector<std::uint8_t> buffer(length);
    auto* record = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!GetLogicalProcessorInformationEx(RelationGroup, record, &length) || record->Relationship != RelationGroup)
        return {};
    const GROUP_RELATIONSHIP& groups = record->Group;
    // The record's size bounds the groups it can hold.
    const std::size_t room = (length - offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Group.GroupInfo)) /
                             sizeof(PROCESSOR_GROUP_INFO);
    std::vector<std::uint64_t> masks;
    // In a 64-bit build an answer of 128 bytes has room for (128 - 32) / 48 = 2 groups, so the
    // loop stops at 2 whatever the count says. A mask's index is its group number.
    for (std::size_t g = 0; g < std::min<std::size_t>(groups.ActiveGroupCount, room); ++g)
        masks.push_back(static_cast<std::uint64_t>(groups.GroupInfo[g].ActiveProcessorMask));
    return masks;
}

class CWin32EngineOs final : public IEngineOs {
public:
    EngineSystemInfo GetSystemInfo() override
    {
        SYSTEM_INFO info = {};
        ::GetSystemInfo(&info);
        EngineSystemInfo system{info.dwNumberOfProcessors, static_cast<std::uint64_t>(info.dwActiveProcessorMask)};
        system.groupMasks = ActiveGroupMasks();
        // Keeps at least one entry in the list, so a system that reports no groups is treated as
        // having one, group 0.
        if (system.groupMasks.empty())
            system.groupMasks.push_back(system.activeProcessorMask);
        return system;
    }

    std::uint64_t GetSystemTimeAsFileTime() override
    {
        FILETIME now = {};
        ::GetSystemTimeAsFileTime(&now);
        return ToUInt64(now);
    }

    void RaiseOwnPriority() override { SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS); }

    OsHandle CreateEventObject(bool manualReset, bool initiallySignalled) override
    {
        return CreateEventW(nullptr, manualReset, initiallySignalled, nullptr);
    }
    // The leading :: reaches the Win32 function; without it the name would find this method, which
    // would call itself without end.
    void SetEvent(OsHandle event) override { ::SetEvent(event); }
    void ResetEvent(OsHandle event) override { ::ResetEvent(event); }

    WaitResult WaitForSingleObject(OsHandle object, std::uint32_t milliseconds) override
    {
        switch (::WaitForSingleObject(object, milliseconds)) {
        case WAIT_OBJECT_0: return WaitResult::Signalled;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        // Takes in WAIT_FAILED and also WAIT_ABANDONED, which only a mutex can give.
        default: return WaitResult::Failed;
        }
    }

    void CloseHandle(OsHandle handle) override { ::CloseHandle(handle); }

    OsHandle CreateSnapshot(std::uint32_t flags) override
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(flags, 0);
        // Toolhelp reports failure as INVALID_HANDLE_VALUE, not null; mapping it gives callers the
        // same null test as for OpenProcess and OpenThread.
        return snapshot == INVALID_HANDLE_VALUE ? nullptr : snapshot;
    }

    bool FirstProcess(OsHandle snapshot, ProcessEntry& entry) override
    {
        return WalkProcess(Process32FirstW, snapshot, entry);
    }
    bool NextProcess(OsHandle snapshot, ProcessEntry& entry) override
    {
        return WalkProcess(Process32NextW, snapshot, entry);
    }
    bool FirstThread(OsHandle snapshot, ThreadEntry& entry) override
    {
        return WalkThread(Thread32First, snapshot, entry);
    }
    bool NextThread(OsHandle snapshot, ThreadEntry& entry) override
    {
        return WalkThread(Thread32Next, snapshot, entry);
    }

    // The buffer is kept and grown across calls: the system's answer grows
    // with its threads between the size asked and the call.
    bool QuerySystemSnapshot(SystemSnapshot& snapshot) override
    {
        // Looked up once, on the first call; a null result is kept too, so later calls fail at
        // once.
        static const NtQuerySystemInformationFn query = LoadNtQuerySystemInformation();
        snapshot.Clear();
        if (!query)
            return false;
        // The buffer starts at 1 MiB and at least doubles after each refusal, so the eighth
        // attempt has 128 MiB or more. The limit keeps a size that never settles from looping
        // forever.
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (m_systemBuffer.empty())
                m_systemBuffer.resize(std::size_t{1} << 20);
            ULONG needed = 0;
            const LONG status = query(kSystemProcessInformation, m_systemBuffer.data(),
                                      static_cast<ULONG>(m_systemBuffer.size()), &needed);
            if (status == kStatusInfoLengthMismatch) {
                // With 1 MiB held and 3000000 bytes needed, doubling gives 2097152 and the need
                // plus a quarter 3750000, so the latter is taken. Doubling still makes progress if
                // needed comes back as 0.
                m_systemBuffer.resize(std::max<std::size_t>(m_systemBuffer.size() * 2, needed + needed / 4));
                continue;
            }
            if (status < 0)
                return false;
            // The system's records point to their image names by absolute address within this
            // buffer, so the address goes along with the bytes.
            return ParseSystemProcessInformation(
                m_systemBuffer, reinterpret_cast<std::uintptr_t>(m_systemBuffer.data()), snapshot);
        }
        return false;
    }

    OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) override
    {
        return ::OpenProcess(access, FALSE, processId);
    }

    void GetProcessAffinityMask(OsHandle process, std::uint64_t& processMask, std::uint64_t& systemMask) override
    {
        // Read into locals because DWORD_PTR is only 32 bits wide in a 32-bit build, while the
        // outputs are 64.
        DWORD_PTR processBits = 0, systemBits = 0;
        ::GetProcessAffinityMask(process, &processBits, &systemBits);
        processMask = processBits;
        systemMask = systemBits;
    }

    bool SetProcessAffinityMask(OsHandle process, std::uint64_t mask) override
    {
        return ::SetProcessAffinityMask(process, static_cast<DWORD_PTR>(mask)) != FALSE;
    }

    OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) override
    {
        return ::OpenThread(access, FALSE, threadId);
    }

    std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) override
    {
        // Returns the thread's previous mask; 0 means the call failed.
        return ::SetThreadAffinityMask(thread, static_cast<DWORD_PTR>(mask));
    }

    // Reading the mask needs no write: Win32 only offers setting one and
    // getting the previous back.
    std::uint64_t GetThreadAffinityMask(OsHandle thread) override
    {
        static const NtQueryInformationThreadFn query = LoadNtQueryInformationThread();
        ThreadBasicRecord information = {};
        // A missing export and a refused query both give 0, which cannot be a thread's real mask.
        if (!query || query(thread, kThreadBasicInformation, &information, sizeof(information), nullptr) < 0)
            return 0;
        return static_cast<std::uint64_t>(information.AffinityMask);
    }

    GroupAffinity GetThreadGroupAffinity(OsHandle thread) override
    {
        GROUP_AFFINITY affinity = {};
        if (!::GetThreadGroupAffinity(thread, &affinity))
            return {};
        return {static_cast<std::uint64_t>(affinity.Mask), affinity.Group};
    }

    GroupAffinity SetThreadGroupAffinity(OsHandle thread, const GroupAffinity& affinity) override
    {
        // Zeroed first because the structure has reserved words, and the system rejects the call
        // when they are not zero.
        GROUP_AFFINITY wanted = {};
        wanted.Mask = static_cast<KAFFINITY>(affinity.mask);
        wanted.Group = affinity.group;
        GROUP_AFFINITY previous = {};
        if (!::SetThreadGroupAffinity(thread, &wanted, &previous))
            return {};
        return {static_cast<std::uint64_t>(previous.Mask), previous.Group};
    }

    bool GetThreadTimes(OsHandle thread, ThreadTimes& times) override
    {
        FILETIME creation = {}, exit = {}, kernel = {}, user = {};
        if (!::GetThreadTimes(thread, &creation, &exit, &kernel, &user))
            return false;
        // The exit time means something only once the thread has ended. When the call fails, times
        // keeps what the caller had in it.
        times = {ToUInt64(creation), ToUInt64(exit), ToUInt64(kernel), ToUInt64(user)};
        return true;
    }

    std::uint32_t GetProcessIdOfThread(OsHandle thread) override { return ::GetProcessIdOfThread(thread); }

private:
    // Shared by everyone who uses the single object and not guarded by a lock, so calls to
    // QuerySystemSnapshot must not overlap.
    std::vector<std::uint8_t> m_systemBuffer;

    // The record is set up before the first call, as the walk requires.
    template <typename Walk>
    static bool WalkProcess(Walk walk, OsHandle snapshot, ProcessEntry& entry)
    {
        // A fresh record for each step is enough, as the snapshot handle holds the position. False
        // stands for the end of the list as well as for an error, and entry is then unchanged.
        PROCESSENTRY32W record = {};
        record.dwSize = sizeof(record);
        if (!walk(snapshot, &record))
            return false;
        CopyProcessEntry(record, entry);
        return true;
    }

    template <typename Walk>
    static bool WalkThread(Walk walk, OsHandle snapshot, ThreadEntry& entry)
    {
        THREADENTRY32 record = {};
        record.dwSize = sizeof(record);
        if (!walk(snapshot, &record))
            return false;
        entry.th32ThreadID = record.th32ThreadID;
        // A thread snapshot covers the whole system, so the owner's id is what ties a thread to
        // its process.
        entry.th32OwnerProcessID = record.th32OwnerProcessID;
        return true;
    }
};

} // namespace

IEngineOs& GetWin32EngineOs()
{
    // Built on the first call, which the language makes safe between threads, and alive until the
    // program exits; callers keep the reference and never free it.
    static CWin32EngineOs os;
    return os;
}

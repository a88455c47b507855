#pragma once
// The operating-system calls the engine makes, and nothing more. The Win32
// backend (engine/win32) makes the real calls; tests and benchmarks plug in
// a simulated machine.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/group_affinity.h"

// A handle as the system hands it out (HANDLE on Windows). Null is "none";
// an operation that fails to create one returns null.
using OsHandle = void*;

inline constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFF;

// Snapshot contents.
inline constexpr std::uint32_t kSnapProcess = 0x2;
inline constexpr std::uint32_t kSnapThread = 0x4;

// Access rights the engine asks for.
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kProcessSetInformation = 0x0200;
inline constexpr std::uint32_t kThreadQueryInformation = 0x0040;
inline constexpr std::uint32_t kThreadSetInformation = 0x0020;
// What a pin, a check before it and a release need of a thread.
inline constexpr std::uint32_t kThreadAccess = kThreadQueryInformation | kThreadSetInformation;

// What GetSystemInfo says (the processors of the caller's processor group),
// and the active processors of every group. A machine of more than 64
// logical processors has several groups; the mask and count above are then
// group 0's, where the service runs.
struct EngineSystemInfo {
    std::uint32_t dwNumberOfProcessors = 0;
    std::uint64_t activeProcessorMask = 0;
    std::vector<std::uint64_t> groupMasks = {}; // by group number; one entry on a machine of one group
};

// The four times of a thread, each in 100 ns units.
struct ThreadTimes {
    std::uint64_t CreationTime = 0;
    std::uint64_t ExitTime = 0;
    std::uint64_t KernelTime = 0;
    std::uint64_t UserTime = 0;
};

struct ProcessEntry {
    std::uint32_t th32ProcessID = 0;
    wchar_t szExeFile[260] = {}; // zero-terminated, no path
};

struct ThreadEntry {
    std::uint32_t th32ThreadID = 0;
    std::uint32_t th32OwnerProcessID = 0;
};

// Every process and thread of the system as one call gives them, with each
// thread's times. The vectors keep their storage from one call to the next.
struct SystemProcess {
    std::uint32_t processId = 0;
    std::uint32_t nameOffset = 0, nameLength = 0;   // in names, zero-terminated there; no path
    std::uint32_t firstThread = 0, threadCount = 0; // in threads
};
struct SystemThread {
    std::uint32_t threadId = 0;
    std::uint32_t processId = 0;
    ThreadTimes times; // no exit time
};
struct SystemSnapshot {
    std::vector<SystemProcess> processes;
    std::vector<SystemThread> threads;
    std::vector<wchar_t> names;

    void Clear()
    {
        processes.clear();
        threads.clear();
        names.clear();
    }
    std::wstring_view NameOf(const SystemProcess& process) const
    {
        return {names.data() + process.nameOffset, process.nameLength};
    }
};

enum class WaitResult { Signalled, TimedOut, Failed };

class IEngineOs {
public:
    virtual ~IEngineOs() = default;

    virtual EngineSystemInfo GetSystemInfo() = 0;
    virtual std::uint64_t GetSystemTimeAsFileTime() = 0;
    // The calling process to high priority; the result does not matter.
    virtual void RaiseOwnPriority() = 0;

    virtual OsHandle CreateEventObject(bool manualReset, bool initiallySignalled) = 0;
    virtual void SetEvent(OsHandle event) = 0;
    virtual void ResetEvent(OsHandle event) = 0;
    virtual WaitResult WaitForSingleObject(OsHandle object, std::uint32_t milliseconds) = 0;
    virtual void CloseHandle(OsHandle handle) = 0;

    // Null when no snapshot could be taken. The walks set the last error
    // when they fail, as the system does.
    virtual OsHandle CreateSnapshot(std::uint32_t flags) = 0;
    virtual bool FirstProcess(OsHandle snapshot, ProcessEntry& entry) = 0;
    virtual bool NextProcess(OsHandle snapshot, ProcessEntry& entry) = 0;
    virtual bool FirstThread(OsHandle snapshot, ThreadEntry& entry) = 0;
    virtual bool NextThread(OsHandle snapshot, ThreadEntry& entry) = 0;
    // The whole system from one call, in place of the snapshot above and an
    // open thread for each thread's times; false when the call fails.
    virtual bool QuerySystemSnapshot(SystemSnapshot& snapshot) = 0;

    virtual OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) = 0;
    // Both masks are 0 when the call fails.
    virtual void GetProcessAffinityMask(OsHandle process, std::uint64_t& processMask, std::uint64_t& systemMask) = 0;
    virtual bool SetProcessAffinityMask(OsHandle process, std::uint64_t mask) = 0;

    virtual OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) = 0;
    // The previous mask, 0 when the mask could not be set.
    virtual std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) = 0;
    // The thread's mask as it is, read without changing it; 0 when it
    // cannot be read. Query rights are enough.
    virtual std::uint64_t GetThreadAffinityMask(OsHandle thread) = 0;
    // The thread's group and its mask in that group, read without a change;
    // mask 0 when it cannot be read.
    virtual GroupAffinity GetThreadGroupAffinity(OsHandle thread) = 0;
    // Moves the thread to the group (which becomes its primary group) with
    // that mask. The previous group affinity; mask 0 when it could not be set.
    virtual GroupAffinity SetThreadGroupAffinity(OsHandle thread, const GroupAffinity& affinity) = 0;
    virtual bool GetThreadTimes(OsHandle thread, ThreadTimes& times) = 0;
    // The process the thread belongs to, 0 when it cannot be read.
    virtual std::uint32_t GetProcessIdOfThread(OsHandle thread) = 0;
};

// A thread's affinity through the calls its machine needs: by group on a
// machine of several processor groups, by mask (group 0) on one of a single
// group, where the group calls are never made. Mask 0: not read.
inline GroupAffinity ReadThreadAffinity(IEngineOs& os, OsHandle thread, bool severalGroups)
{
    if (severalGroups)
        return os.GetThreadGroupAffinity(thread);
    return {os.GetThreadAffinityMask(thread), 0};
}
// False when it could not be set.
inline bool WriteThreadAffinity(IEngineOs& os, OsHandle thread, const GroupAffinity& affinity, bool severalGroups)
{
    if (severalGroups)
        return os.SetThreadGroupAffinity(thread, affinity).mask != 0;
    return os.SetThreadAffinityMask(thread, affinity.mask) != 0;
}

// Closes one handle of the engine's OS interface on every path.
class COsHandle {
public:
    COsHandle(IEngineOs& os, OsHandle handle) : m_os(os), m_handle(handle) {}
    COsHandle(const COsHandle&) = delete;
    COsHandle& operator=(const COsHandle&) = delete;
    ~COsHandle()
    {
        if (m_handle)
            m_os.CloseHandle(m_handle);
    }
    OsHandle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

private:
    IEngineOs& m_os;
    OsHandle m_handle;
};

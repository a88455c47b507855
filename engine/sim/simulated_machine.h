#pragma once
// A simulated machine behind the engine's OS interface, for tests and
// benchmarks: processes and threads whose processor time advances with a
// simulated clock, affinity masks with the platform's rules, injectable
// failures and reused thread ids. A timed wait that nobody signals advances
// the clock at once instead of sleeping.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine_os.h"

class CSimulatedMachine final : public IEngineOs {
public:
    // Processors 0 .. processors-1 are active, in one processor group.
    explicit CSimulatedMachine(std::uint32_t processors);
    // A machine of several processor groups with these active processors
    // (by group number); the engine's process runs in group 0.
    explicit CSimulatedMachine(const std::vector<std::uint64_t>& groupMasks);

    // --- building the machine ---
    // A process starts with the full active mask of its group.
    void AddProcess(std::uint32_t processId, const std::wstring& name, std::uint16_t group = 0);
    // A thread starts with its process's mask and uses `load` hundredths of a
    // percent of one processor (10000 = a whole one) from now on. An id in
    // use by a live thread is taken over: that thread ends first.
    void AddThread(std::uint32_t processId, std::uint32_t threadId, std::uint32_t load = 0);
    void EndThread(std::uint32_t threadId);
    void EndProcess(std::uint32_t processId); // and its threads
    // The process now runs another program: as when its id went to a new
    // process that snapshots list in the same place.
    void RenameProcess(std::uint32_t processId, const std::wstring& name);
    void SetLoad(std::uint32_t threadId, std::uint32_t load);
    void AddCpuTime(std::uint32_t threadId, std::uint64_t kernel, std::uint64_t user);
    void SetProcessMask(std::uint32_t processId, std::uint64_t mask); // as set from outside, threads too
    void SetThreadMask(std::uint32_t threadId, std::uint64_t mask);
    // As its program would set it: the thread moves to that group.
    void PlaceThread(std::uint32_t threadId, GroupAffinity affinity);

    // --- the clock, in 100 ns units ---
    std::uint64_t Now() const { return m_now.load(); }
    void SetClock(std::uint64_t now) { m_now.store(now); }

    // --- failures ---
    struct ProcessFaults {
        bool openForQuery = false; // OpenProcess with query rights only fails
        bool openForSet = false;   // OpenProcess with set rights fails
        bool readMasks = false;    // GetProcessAffinityMask fails
    };
    struct ThreadFaults {
        bool open = false;
        bool setAffinity = false;
        bool times = false;
        bool processId = false; // GetProcessIdOfThread fails
        bool readAffinity = false; // GetThreadAffinityMask fails
    };
    void SetProcessFaults(std::uint32_t processId, ProcessFaults faults);
    void SetThreadFaults(std::uint32_t threadId, ThreadFaults faults);
    bool failSnapshot = false;
    bool failSystemSnapshot = false; // QuerySystemSnapshot fails
    std::uint64_t systemSnapshots = 0;
    bool failFirstProcess = false;
    std::uint32_t failFirstThreadError = 0; // non-zero: FirstThread fails with this last error

    // --- what tests look at ---
    std::uint64_t ThreadMask(std::uint32_t threadId) const;
    GroupAffinity ThreadGroupAffinity(std::uint32_t threadId) const;
    std::uint64_t ProcessMask(std::uint32_t processId) const;
    int OpenHandles() const { return m_openHandles.load(); }
    int BadCloses() const { return m_badCloses; }
    bool PriorityRaised() const { return m_priorityRaised; }
    const std::vector<std::uint32_t>& SnapshotFlags() const { return m_snapshotFlags; }
    struct ProcessOpen {
        std::uint32_t processId, access;
    };
    const std::vector<ProcessOpen>& ProcessOpens() const { return m_processOpens; }
    struct ProcessSet {
        std::uint32_t processId;
        std::uint64_t mask;
    };
    const std::vector<ProcessSet>& ProcessSets() const { return m_processSets; }
    // Every SetThreadAffinityMask and SetThreadGroupAffinity call, when
    // recording is on.
    struct ThreadSet {
        std::uint32_t threadId;
        std::uint64_t mask;
        bool succeeded;
        std::uint16_t group = 0;
    };
    bool recordThreadSets = false;
    std::vector<ThreadSet> threadSets;
    std::uint64_t threadOpens = 0;

    // Called at every timed wait before the event is tested: the place to
    // change the machine between cycles or to signal a stop.
    std::function<void(OsHandle waited)> onWait;
    // Called at every snapshot, before it is taken.
    std::function<void()> onSnapshot;
    // Called at every SetThreadAffinityMask that succeeds, after the change.
    std::function<void(std::uint32_t threadId, std::uint64_t mask)> onThreadSet;

    // --- IEngineOs ---
    EngineSystemInfo GetSystemInfo() override { return m_info; }
    std::uint64_t GetSystemTimeAsFileTime() override;
    void RaiseOwnPriority() override { m_priorityRaised = true; }
    OsHandle CreateEventObject(bool manualReset, bool initiallySignalled) override;
    void SetEvent(OsHandle event) override;
    void ResetEvent(OsHandle event) override;
    WaitResult WaitForSingleObject(OsHandle object, std::uint32_t milliseconds) override;
    void CloseHandle(OsHandle handle) override;
    OsHandle CreateSnapshot(std::uint32_t flags) override;
    bool FirstProcess(OsHandle snapshot, ProcessEntry& entry) override;
    bool NextProcess(OsHandle snapshot, ProcessEntry& entry) override;
    bool FirstThread(OsHandle snapshot, ThreadEntry& entry) override;
    bool NextThread(OsHandle snapshot, ThreadEntry& entry) override;
    bool QuerySystemSnapshot(SystemSnapshot& snapshot) override;
    OsHandle OpenProcess(std::uint32_t access, std::uint32_t processId) override;
    void GetProcessAffinityMask(OsHandle process, std::uint64_t& processMask, std::uint64_t& systemMask) override;
    bool SetProcessAffinityMask(OsHandle process, std::uint64_t mask) override;
    OsHandle OpenThread(std::uint32_t access, std::uint32_t threadId) override;
    std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) override;
    std::uint64_t GetThreadAffinityMask(OsHandle thread) override;
    GroupAffinity GetThreadGroupAffinity(OsHandle thread) override;
    GroupAffinity SetThreadGroupAffinity(OsHandle thread, const GroupAffinity& affinity) override;
    bool GetThreadTimes(OsHandle thread, ThreadTimes& times) override;
    std::uint32_t GetProcessIdOfThread(OsHandle thread) override;

    // Blocks until some thread is in an infinite wait (true) or the time is up.
    bool WaitForBlockedWaiter(std::uint32_t milliseconds);

private:
    enum class Kind : std::uintptr_t { Event = 1, Snapshot, Process, Thread };
    struct Process {
        std::uint32_t id = 0;
        std::wstring name;
        std::uint64_t mask = 0; // in its group
        std::uint16_t group = 0; // where its new threads start
        bool alive = true;
        ProcessFaults faults;
        std::vector<std::size_t> threads;
    };
    struct Thread {
        std::uint32_t id = 0;
        std::size_t process = 0;
        std::uint64_t creation = 0, kernel = 0, user = 0, since = 0;
        std::uint32_t load = 0;
        std::uint64_t mask = 0; // in its group
        std::uint16_t group = 0;
        bool alive = true;
        ThreadFaults faults;
    };
    struct Snapshot {
        std::uint32_t flags;
        std::size_t process = 0, thread = 0;
    };
    struct Event {
        bool manualReset, signalled, open = true;
    };

    OsHandle MakeHandle(Kind kind, std::size_t index);
    bool Decode(OsHandle handle, Kind kind, std::size_t& index) const;
    Thread* LiveThread(std::uint32_t threadId);
    const Thread* FindThread(std::uint32_t threadId) const;
    void Accrue(Thread& thread);
    bool WalkProcess(Snapshot& snapshot, ProcessEntry& entry);
    bool WalkThread(Snapshot& snapshot, ThreadEntry& entry);
    // What a thread of the process may be given in a group: the process's
    // mask in its own group, the whole group elsewhere.
    std::uint64_t AllowedIn(const Process& process, std::uint16_t group) const;
    std::uint64_t SetThread(Thread& thread, GroupAffinity affinity);

    EngineSystemInfo m_info;
    std::atomic<std::uint64_t> m_now{132'000'000'000'000'000ull};
    std::vector<Process> m_processes;
    std::unordered_map<std::uint32_t, std::size_t> m_processIndex;
    std::vector<Thread> m_threads;
    std::unordered_map<std::uint32_t, std::size_t> m_threadIndex;
    std::vector<Snapshot> m_snapshots;
    std::vector<std::uint32_t> m_snapshotFlags;
    std::vector<ProcessOpen> m_processOpens;
    std::vector<ProcessSet> m_processSets;
    std::atomic<int> m_openHandles{0};
    int m_badCloses = 0;
    bool m_priorityRaised = false;

    // Events are the only state that more than one thread touches.
    mutable std::mutex m_eventLock;
    std::condition_variable m_eventChanged;
    std::vector<Event> m_events;
    int m_blockedWaiters = 0;
};

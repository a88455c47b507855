/*
 * Plays the operating system for the engine: builder calls set up processes and threads, and the
 * OS calls then open, list, time and pin them. Entries live in vectors that only grow, so an index
 * inside a handle stays valid after its process or thread has ended; the two id maps name the live
 * entries alone. Time moves only through SetClock and timed-out waits, and Accrue turns that
 * advance into processor time when a thread is read, reloaded or ended. Builder calls that take an
 * id expect it to be live. Event state is guarded by m_eventLock; the rest is meant for one
 * thread.
 */
#include "engine/sim/simulated_machine.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cwchar>
#include <utility>

#include "common/native/trace_sink.h"

namespace {
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorNoMoreFiles = 18;
constexpr std::uint32_t kErrorInvalidParameter = 87;
// A handle keeps its kind from bit 40 upwards and index + 1 in the bits below, so a 64-bit
// uintptr_t is needed.
constexpr int kKindShift = 40;
} // namespace

// Four processors give (1 << 4) - 1 = 0xF. Shifting a 64-bit value by 64 is undefined, hence the
// separate case for a full group.
CSimulatedMachine::CSimulatedMachine(std::uint32_t processors)
    : CSimulatedMachine(std::vector<std::uint64_t>{processors >= 64 ? ~std::uint64_t{0}
                                                                    : (std::uint64_t{1} << processors) - 1})
{
}

CSimulatedMachine::CSimulatedMachine(const std::vector<std::uint64_t>& groupMasks)
{
    m_info.groupMasks = groupMasks;
    // at() throws on an empty list, so a machine has at least one group. The active mask and the
    // processor count describe group 0 only, even when there are more groups.
    m_info.activeProcessorMask = groupMasks.at(0);
    m_info.dwNumberOfProcessors = static_cast<std::uint32_t>(std::popcount(groupMasks[0]));
}

// --- building the machine ---

void CSimulatedMachine::AddProcess(std::uint32_t processId, const std::wstring& name, std::uint16_t group)
{
    // A live process with this id ends first. Its entry stays in the vector as a dead one, and the
    // map moves on to the new entry.
    EndProcess(processId);
    m_processIndex[processId] = m_processes.size();
    Process process;
    process.id = processId;
    process.name = name;
    process.group = group;
    process.mask = m_info.groupMasks.at(group);
    m_processes.push_back(std::move(process));
}

void CSimulatedMachine::AddThread(std::uint32_t processId, std::uint32_t threadId, std::uint32_t load)
{
    // Ending the earlier holder of the id comes first, as it takes that thread off its own
    // process's list and out of the map. Handles to it still lead to the old entry, with its old
    // creation time.
    EndThread(threadId);
    const std::size_t process = m_processIndex.at(processId);
    m_threadIndex[threadId] = m_threads.size();
    m_processes[process].threads.push_back(m_threads.size());
    const std::uint64_t now = Now();
    Thread thread;
    thread.id = threadId;
    thread.process = process;
    // Accrual starts at the moment of creation, so a new thread begins with zero processor time.
    thread.creation = thread.since = now;
    thread.load = load;
    thread.mask = m_processes[process].mask;
    thread.group = m_processes[process].group;
    m_threads.push_back(thread);
}

void CSimulatedMachine::EndThread(std::uint32_t threadId)
{
    if (Thread* thread = LiveThread(threadId)) {
        // Settles the time up to now while the load still counts; GetThreadTimes accrues nothing
        // more once the thread is dead.
        Accrue(*thread);
        thread->alive = false;
        m_threadIndex.erase(threadId);
        // Its process lists its live threads only, as a real one does: a
        // machine whose threads come and go does not slow down.
        std::erase(m_processes[thread->process].threads, static_cast<std::size_t>(thread - m_threads.data()));
    }
}

void CSimulatedMachine::EndProcess(std::uint32_t processId)
{
    auto it = m_processIndex.find(processId);
    if (it == m_processIndex.end())
        return;
    // The reference holds through the loop because EndThread adds no process; it only shortens
    // this one's thread list.
    Process& process = m_processes[it->second];
    // A copy: EndThread takes each off the list.
    for (const std::size_t index : std::vector<std::size_t>(process.threads))
        EndThread(m_threads[index].id);
    process.alive = false;
    m_processIndex.erase(it);
}

void CSimulatedMachine::RenameProcess(std::uint32_t processId, const std::wstring& name)
{
    m_processes[m_processIndex.at(processId)].name = name;
}

void CSimulatedMachine::SetLoad(std::uint32_t threadId, std::uint32_t load)
{
    Thread& thread = *LiveThread(threadId);
    // Time up to now is charged at the old load before the new one takes over; otherwise the new
    // load would apply back to the last accrual.
    Accrue(thread);
    thread.load = load;
}

void CSimulatedMachine::AddCpuTime(std::uint32_t threadId, std::uint64_t kernel, std::uint64_t user)
{
    // Adds to the totals directly, in 100 ns units, without moving the clock or the accrual point.
    // The load's own share for the same period still comes on top.
    Thread& thread = *LiveThread(threadId);
    thread.kernel += kernel;
    thread.user += user;
}

void CSimulatedMachine::SetProcessMask(std::uint32_t processId, std::uint64_t mask)
{
    // Checks nothing and records nothing in m_processSets; SetProcessAffinityMask validates before
    // it comes here. Threads that had moved to another group are brought back to the process's
    // group, since the mask only has meaning there.
    Process& process = m_processes[m_processIndex.at(processId)];
    process.mask = mask;
    for (std::size_t index : process.threads) {
        m_threads[index].mask = mask;
        m_threads[index].group = process.group;
    }
}

// Goes past the checks, the recording and the onThreadSet hook of SetThread, so a test can give a
// mask the process would not allow. The group stays as it was.
void CSimulatedMachine::SetThreadMask(std::uint32_t threadId, std::uint64_t mask) { LiveThread(threadId)->mask = mask; }

void CSimulatedMachine::PlaceThread(std::uint32_t threadId, GroupAffinity affinity)
{
    Thread* thread = LiveThread(threadId);
    thread->mask = affinity.mask;
    thread->group = affinity.group;
}

void CSimulatedMachine::SetProcessFaults(std::uint32_t processId, ProcessFaults faults)
{
    m_processes[m_processIndex.at(processId)].faults = faults;
}

void CSimulatedMachine::SetThreadFaults(std::uint32_t threadId, ThreadFaults faults)
{
    LiveThread(threadId)->faults = faults;
}

// Works for live threads only: an ended id is no longer in the map.
std::uint64_t CSimulatedMachine::ThreadMask(std::uint32_t threadId) const { return FindThread(threadId)->mask; }

GroupAffinity CSimulatedMachine::ThreadGroupAffinity(std::uint32_t threadId) const
{
    const Thread* thread = FindThread(threadId);
    return {thread->mask, thread->group};
}

std::uint64_t CSimulatedMachine::ProcessMask(std::uint32_t processId) const
{
    return m_processes[m_processIndex.at(processId)].mask;
}

CSimulatedMachine::Thread* CSimulatedMachine::LiveThread(std::uint32_t threadId)
{
    auto it = m_threadIndex.find(threadId);
    return it == m_threadIndex.end() ? nullptr : &m_threads[it->second];
}

const CSimulatedMachine::Thread* CSimulatedMachine::FindThread(std::uint32_t threadId) const
{
    auto it = m_threadIndex.find(threadId);
    return it == m_threadIndex.end() ? nullptr : &m_threads[it->second];
}

// Processor time used since the last accrual: the load's share of the
// clock's advance, a quarter of it in kernel mode.
void CSimulatedMachine::Accrue(Thread& thread)
{
    const std::uint64_t now = Now();
    // Over one second (10,000,000 units) a load of 2500 uses 2,500,000 units: 625,000 kernel and
    // 1,875,000 user. The clock must not have gone back since the last accrual, as the difference
    // is unsigned.
    const std::uint64_t used = (now - thread.since) * thread.load / 10000;
    thread.kernel += used / 4;
    // User time takes what the division leaves over, so the two parts add up to `used`: 7 units
    // split into 1 and 6.
    thread.user += used - used / 4;
    thread.since = now;
}

// --- handles ---

OsHandle CSimulatedMachine::MakeHandle(Kind kind, std::size_t index)
{
    // The third thread has index 2 and kind 4, which gives (4 << 40) | 3. Adding 1 keeps the low
    // part from being zero, which Decode rejects.
    ++m_openHandles;
    return reinterpret_cast<OsHandle>((static_cast<std::uintptr_t>(kind) << kKindShift) | (index + 1));
}

bool CSimulatedMachine::Decode(OsHandle handle, Kind kind, std::size_t& index) const
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // Checks the kind and the form of the handle, not whether it is still open or its target
    // alive. Kinds start at 1, so a null handle matches none of them. `index` is left untouched on
    // failure.
    if ((value >> kKindShift) != static_cast<std::uintptr_t>(kind) || (value & ((std::uintptr_t{1} << kKindShift) - 1)) == 0)
        return false;
    index = (value & ((std::uintptr_t{1} << kKindShift) - 1)) - 1;
    return true;
}

void CSimulatedMachine::CloseHandle(OsHandle handle)
{
    std::size_t index;
    if (Decode(handle, Kind::Event, index)) {
        std::lock_guard lock(m_eventLock);
        // An event closed a second time fails this test and falls through to the bad closes.
        if (index < m_events.size() && m_events[index].open) {
            m_events[index].open = false;
            --m_openHandles;
            return;
        }
    } else if (Decode(handle, Kind::Snapshot, index) || Decode(handle, Kind::Process, index) ||
               Decode(handle, Kind::Thread, index)) {
        // Opening one thread or process twice gives the same handle value, so these kinds carry no
        // open flag; only the number of opens less closes is kept.
        --m_openHandles;
        return;
    }
    ++m_badCloses;
}

// --- time and events ---

std::uint64_t CSimulatedMachine::GetSystemTimeAsFileTime()
{
    return Now();
}

OsHandle CSimulatedMachine::CreateEventObject(bool manualReset, bool initiallySignalled)
{
    // Adding an event can move the vector while another thread waits, so it happens under the
    // lock, and waiters look their event up by index each time.
    std::lock_guard lock(m_eventLock);
    m_events.push_back({manualReset, initiallySignalled});
    return MakeHandle(Kind::Event, m_events.size() - 1);
}

void CSimulatedMachine::SetEvent(OsHandle event)
{
    std::size_t index;
    if (!Decode(event, Kind::Event, index))
        return;
    std::lock_guard lock(m_eventLock);
    m_events[index].signalled = true;
    // One condition variable serves all events, so everyone wakes and tests their own. With an
    // auto-reset event the first to get the lock clears the signal and the others go on waiting.
    m_eventChanged.notify_all();
}

void CSimulatedMachine::ResetEvent(OsHandle event)
{
    std::size_t index;
    if (!Decode(event, Kind::Event, index))
        return;
    std::lock_guard lock(m_eventLock);
    m_events[index].signalled = false;
}

WaitResult CSimulatedMachine::WaitForSingleObject(OsHandle object, std::uint32_t milliseconds)
{
    std::size_t index;
    if (!Decode(object, Kind::Event, index)) {
        SetNativeLastError(kErrorInvalidHandle);
        return WaitResult::Failed;
    }
    // Runs before the lock is taken, because the hook may call SetEvent, which locks the same
    // non-recursive mutex. A signal given here is seen by the test below, so the wait ends as
    // signalled and the clock stands still.
    if (milliseconds != kWaitInfinite && onWait)
        onWait(object);
    std::unique_lock lock(m_eventLock);
    if (!m_events[index].signalled && milliseconds == kWaitInfinite) {
        // Counted under the lock and announced, so that WaitForBlockedWaiter learns of it through
        // the same condition variable. The wait then releases the lock, and a SetEvent can get in.
        ++m_blockedWaiters;
        m_eventChanged.notify_all();
        m_eventChanged.wait(lock, [&] { return m_events[index].signalled; });
        --m_blockedWaiters;
    }
    if (m_events[index].signalled) {
        if (!m_events[index].manualReset)
            m_events[index].signalled = false;
        return WaitResult::Signalled;
    }
    // One millisecond is 10,000 units of 100 ns, so a 1000 ms timeout adds 10,000,000. The product
    // is formed in 64 bits; in 32 it would overflow from 429,497 ms on.
    m_now += std::uint64_t{milliseconds} * 10000;
    return WaitResult::TimedOut;
}

bool CSimulatedMachine::WaitForBlockedWaiter(std::uint32_t milliseconds)
{
    std::unique_lock lock(m_eventLock);
    // Returns at once when a waiter is already blocked. This timeout is real time, not the
    // simulated clock.
    return m_eventChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_blockedWaiters > 0; });
}

// --- snapshots ---

OsHandle CSimulatedMachine::CreateSnapshot(std::uint32_t flags)
{
    if (onSnapshot)
        onSnapshot();
    // Recorded before the failure test, so refused attempts show in SnapshotFlags too.
    m_snapshotFlags.push_back(flags);
    if (failSnapshot) {
        SetNativeLastError(kErrorAccessDenied);
        return nullptr;
    }
    // Holds the flags and two cursors, not a copy of the machine. A walk reads the current
    // entries: one that ends before it is reached is skipped, one added meanwhile appears at the
    // end.
    m_snapshots.push_back({flags});
    return MakeHandle(Kind::Snapshot, m_snapshots.size() - 1);
}

bool CSimulatedMachine::WalkProcess(Snapshot& snapshot, ProcessEntry& entry)
{
    while (snapshot.process < m_processes.size()) {
        // The cursor moves on before the entry is judged, so the next call resumes behind it
        // whether it was dead or returned.
        const Process& process = m_processes[snapshot.process++];
        if (!process.alive)
            continue;
        entry.th32ProcessID = process.id;
        // Longer names are cut to 259 characters, which puts the terminator at index 259 at the
        // latest.
        const std::size_t length = std::min<std::size_t>(process.name.size(), 259);
        std::wmemcpy(entry.szExeFile, process.name.data(), length);
        entry.szExeFile[length] = L'\0';
        return true;
    }
    SetNativeLastError(kErrorNoMoreFiles);
    return false;
}

bool CSimulatedMachine::FirstProcess(OsHandle handle, ProcessEntry& entry)
{
    std::size_t index;
    // An injected failure reports the same error as the end of the list. Snapshot flags are not
    // looked at here, unlike in FirstThread.
    if (!Decode(handle, Kind::Snapshot, index) || failFirstProcess) {
        SetNativeLastError(kErrorNoMoreFiles);
        return false;
    }
    m_snapshots[index].process = 0;
    return WalkProcess(m_snapshots[index], entry);
}

bool CSimulatedMachine::NextProcess(OsHandle handle, ProcessEntry& entry)
{
    std::size_t index;
    return Decode(handle, Kind::Snapshot, index) && WalkProcess(m_snapshots[index], entry);
}

bool CSimulatedMachine::WalkThread(Snapshot& snapshot, ThreadEntry& entry)
{
    while (snapshot.thread < m_threads.size()) {
        const Thread& thread = m_threads[snapshot.thread++];
        if (!thread.alive)
            continue;
        entry.th32ThreadID = thread.id;
        entry.th32OwnerProcessID = m_processes[thread.process].id;
        return true;
    }
    SetNativeLastError(kErrorNoMoreFiles);
    return false;
}

bool CSimulatedMachine::FirstThread(OsHandle handle, ThreadEntry& entry)
{
    std::size_t index;
    if (!Decode(handle, Kind::Snapshot, index) || !(m_snapshots[index].flags & kSnapThread)) {
        SetNativeLastError(kErrorNoMoreFiles);
        return false;
    }
    // Comes after the handle and flag test, so the injected error is seen only with a snapshot
    // that was taken for threads.
    if (failFirstThreadError) {
        SetNativeLastError(failFirstThreadError);
        return false;
    }
    m_snapshots[index].thread = 0;
    return WalkThread(m_snapshots[index], entry);
}

bool CSimulatedMachine::NextThread(OsHandle handle, ThreadEntry& entry)
{
    std::size_t index;
    return Decode(handle, Kind::Snapshot, index) && WalkThread(m_snapshots[index], entry);
}

// As the system gives it: each process followed by its threads.
bool CSimulatedMachine::QuerySystemSnapshot(SystemSnapshot& snapshot)
{
    if (onSnapshot)
        onSnapshot();
    // Failed queries count as well, and the clear before the failure test means they leave an
    // empty snapshot behind.
    ++systemSnapshots;
    snapshot.Clear();
    if (failSystemSnapshot)
        return false;
    for (const Process& process : m_processes) {
        if (!process.alive)
            continue;
        SystemProcess& entry = snapshot.processes.emplace_back();
        entry.processId = process.id;
        // Names lie one after another in a shared buffer, and the length leaves out the
        // terminator: after a first name of 5 characters at offset 0, the next starts at 6.
        entry.nameOffset = static_cast<std::uint32_t>(snapshot.names.size());
        entry.nameLength = static_cast<std::uint32_t>(std::min<std::size_t>(process.name.size(), 259));
        snapshot.names.insert(snapshot.names.end(), process.name.begin(), process.name.begin() + entry.nameLength);
        snapshot.names.push_back(L'\0');
        entry.firstThread = static_cast<std::uint32_t>(snapshot.threads.size());
        for (std::size_t index : process.threads) {
            Thread& thread = m_threads[index];
            // Brings the times up to the present, so two queries with a clock advance between them
            // differ by what the load used.
            Accrue(thread);
            snapshot.threads.push_back({thread.id, process.id, {thread.creation, 0, thread.kernel, thread.user}});
        }
        entry.threadCount = static_cast<std::uint32_t>(snapshot.threads.size()) - entry.firstThread;
    }
    return true;
}

// --- processes ---

OsHandle CSimulatedMachine::OpenProcess(std::uint32_t access, std::uint32_t processId)
{
    m_processOpens.push_back({processId, access});
    auto it = m_processIndex.find(processId);
    if (it == m_processIndex.end()) {
        SetNativeLastError(kErrorInvalidParameter);
        return nullptr;
    }
    const ProcessFaults& faults = m_processes[it->second].faults;
    // Set rights are judged by openForSet alone, even when query rights are asked for as well. A
    // process can thus refuse changes and still be opened for reading.
    if ((access & kProcessSetInformation) ? faults.openForSet : faults.openForQuery) {
        SetNativeLastError(kErrorAccessDenied);
        return nullptr;
    }
    return MakeHandle(Kind::Process, it->second);
}

void CSimulatedMachine::GetProcessAffinityMask(OsHandle handle, std::uint64_t& processMask, std::uint64_t& systemMask)
{
    std::size_t index;
    // Both masks stay 0 on every early return, which is how the caller learns of a failure; no
    // last error is set.
    processMask = systemMask = 0;
    if (!Decode(handle, Kind::Process, index) || m_processes[index].faults.readMasks)
        return;
    // As on the real system: a process with threads in more than one group
    // has no single mask.
    const Process& process = m_processes[index];
    for (std::size_t thread : process.threads)
        if (m_threads[thread].group != process.group)
            return;
    processMask = process.mask;
    systemMask = m_info.groupMasks[process.group];
}

bool CSimulatedMachine::SetProcessAffinityMask(OsHandle handle, std::uint64_t mask)
{
    std::size_t index;
    // One bit outside the group refuses the whole mask: with a group of 0xF, 0x13 fails because of
    // bit 4. Refused calls do not reach m_processSets.
    if (!Decode(handle, Kind::Process, index) || mask == 0 ||
        (mask & ~m_info.groupMasks[m_processes[index].group])) {
        SetNativeLastError(kErrorInvalidParameter);
        return false;
    }
    m_processSets.push_back({m_processes[index].id, mask});
    // As on the real system, every thread of the process gets the new mask.
    SetProcessMask(m_processes[index].id, mask);
    return true;
}

// --- threads ---

OsHandle CSimulatedMachine::OpenThread(std::uint32_t, std::uint32_t threadId)
{
    // Counts failed opens too. The access rights are ignored, and an injected failure looks the
    // same as a thread that does not exist.
    ++threadOpens;
    auto it = m_threadIndex.find(threadId);
    if (it == m_threadIndex.end() || m_threads[it->second].faults.open) {
        SetNativeLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return MakeHandle(Kind::Thread, it->second);
}

std::uint64_t CSimulatedMachine::SetThreadAffinityMask(OsHandle handle, std::uint64_t mask)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index)) {
        SetNativeLastError(kErrorInvalidHandle);
        return 0;
    }
    // A mask names processors of the thread's current group.
    Thread& thread = m_threads[index];
    return SetThread(thread, {mask, thread.group});
}

std::uint64_t CSimulatedMachine::AllowedIn(const Process& process, std::uint16_t group) const
{
    // A group the machine lacks allows nothing, so SetThread refuses whatever mask is asked for
    // there.
    if (group >= m_info.groupMasks.size())
        return 0;
    return group == process.group ? process.mask : m_info.groupMasks[group];
}

// A thread's mask must lie inside what its process allows in that group.
std::uint64_t CSimulatedMachine::SetThread(Thread& thread, GroupAffinity affinity)
{
    // Nothing is trimmed to fit: when the process allows 0x3, asking for 0x6 leaves 0x4 over and
    // is refused as a whole. The alive test matters because a handle outlives its thread.
    const bool allowed = thread.alive && !thread.faults.setAffinity && affinity.mask != 0 &&
                         (affinity.mask & ~AllowedIn(m_processes[thread.process], affinity.group)) == 0;
    // Recorded before a refusal returns, so threadSets also holds the failed attempts.
    if (recordThreadSets)
        threadSets.push_back({thread.id, affinity.mask, allowed, affinity.group});
    if (!allowed) {
        SetNativeLastError(kErrorInvalidParameter);
        return 0;
    }
    const std::uint64_t previous = thread.mask;
    thread.mask = affinity.mask;
    thread.group = affinity.group;
    // The hook comes last, after `previous` was copied: it may add threads, which can move
    // m_threads and leave `thread` dangling.
    if (onThreadSet)
        onThreadSet(thread.id, affinity.mask);
    return previous;
}

GroupAffinity CSimulatedMachine::GetThreadGroupAffinity(OsHandle handle)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index) || m_threads[index].faults.readAffinity) {
        SetNativeLastError(kErrorAccessDenied);
        return {};
    }
    return {m_threads[index].mask, m_threads[index].group};
}

GroupAffinity CSimulatedMachine::SetThreadGroupAffinity(OsHandle handle, const GroupAffinity& affinity)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index)) {
        SetNativeLastError(kErrorInvalidHandle);
        return {};
    }
    Thread& thread = m_threads[index];
    // Taken before the change as a copy, because SetThread returns only the earlier mask and not
    // the group.
    const GroupAffinity previous{thread.mask, thread.group};
    if (SetThread(thread, affinity) == 0)
        return {};
    return previous;
}

std::uint64_t CSimulatedMachine::GetThreadAffinityMask(OsHandle handle)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index) || m_threads[index].faults.readAffinity) {
        SetNativeLastError(kErrorAccessDenied);
        return 0;
    }
    return m_threads[index].mask;
}

bool CSimulatedMachine::GetThreadTimes(OsHandle handle, ThreadTimes& times)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index) || m_threads[index].faults.times) {
        SetNativeLastError(kErrorAccessDenied);
        return false;
    }
    Thread& thread = m_threads[index];
    // A dead thread had its last accrual in EndThread; another one here would let it use processor
    // time after its end.
    if (thread.alive)
        Accrue(thread);
    times.CreationTime = thread.creation;
    times.ExitTime = 0;
    times.KernelTime = thread.kernel;
    times.UserTime = thread.user;
    return true;
}

std::uint32_t CSimulatedMachine::GetProcessIdOfThread(OsHandle handle)
{
    std::size_t index;
    if (!Decode(handle, Kind::Thread, index) || m_threads[index].faults.processId) {
        SetNativeLastError(kErrorAccessDenied);
        return 0;
    }
    // The owner is found by index, not through the id map, so the answer still comes when the
    // thread or its process has ended.
    return m_processes[m_threads[index].process].id;
}

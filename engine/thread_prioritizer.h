#pragma once
// The thread prioritizer engine: every refresh period it samples the
// processor use of the threads of eligible processes, pins the busiest ones
// to the prioritized affinity mask and gives those that dropped out the mask
// they had before (the full mask, unless their program chose another).
// Threads whose program gave them a mask of their own are left as they are.
// Per-program profiles rank their programs' threads on their own, with their
// own count and mask. It also applies the NUMA dissociater to eligible
// processes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/diag.h"
#include "common/engine_settings.h"
#include "common/engine_status.h"
#include "engine/engine_os.h"
#include "engine/pin_journal.h"
#include "engine/thread_history.h"

class CThreadPrioritizer {
public:
#ifdef _WIN32
    // On the machine's own Win32 interface.
    CThreadPrioritizer();
    explicit CThreadPrioritizer(const EngineSettings& settings);
#endif
    explicit CThreadPrioritizer(IEngineOs& os);
    // The settings as stored: the defaults and checks belong to Run.
    CThreadPrioritizer(IEngineOs& os, const EngineSettings& settings);
    CThreadPrioritizer(const CThreadPrioritizer&) = delete;
    CThreadPrioritizer& operator=(const CThreadPrioritizer&) = delete;
    // Safe while a run is still going on another thread: it is stopped and
    // waited for before anything is torn down.
    ~CThreadPrioritizer();

    // Runs cycles until hStopEvent is signalled (true) or the configuration,
    // the snapshot or its thread walk fails (false). Blocks the caller.
    bool Run(OsHandle hStopEvent);

    // Gives every managed thread the full active mask back.
    void UnmanageAllThreads();

    // Settings as stored, to run with from the next cycle on; any thread may
    // call it. They get the same defaults, fitting and checks as at the
    // start; settings that cannot be used are told and the ones in force
    // stay. A later request replaces one not yet taken.
    void RequestSettings(const EngineSettings& settings);

    // Told, besides the trace, what a request changed ("ThreadCount 2 -> 1").
    // Called on the thread of Run.
    void SetSettingsChangeHandler(std::function<void(const std::wstring&)> handler)
    {
        m_SettingsChanged = std::move(handler);
    }

    // Where the pinned set is recorded before threads are pinned; none by
    // default. Set it before Run; it must outlive the engine.
    void SetPinJournal(IPinJournal* journal) { m_pJournal = journal; }

    // Told, besides the trace, of every setting that this machine cannot
    // honour as given, in the words of its trace line (the service puts them
    // in the event log). Called on the thread of Run.
    void SetSettingWarningHandler(std::function<void(const std::wstring&)> handler)
    {
        m_SettingWarning = std::move(handler);
    }

    // Told after every cycle what the run did, and once when a run ends
    // other than by the stop (runState and reason say why); the status is the engine's
    // and only valid during the call: copy what is kept. Called on the thread
    // of Run, so it must be quick. Set it before Run.
    void SetStatusObserver(std::function<void(const EngineStatus&)> observer) { m_StatusObserver = std::move(observer); }

    const EngineSystemInfo& GetSystemInfo() const { return m_SystemInfo; }
    const std::set<std::uint32_t>& GetManagedThreads() const { return m_ManagedThreads; }

private:
    struct RunState;
    class CReleaseOnFailure;

    EngineSettings Settings() const;
    void SetSettings(const EngineSettings& settings);
    bool EndWithoutStop(EngineRunState runState, std::wstring reason);
    void ApplyDefaults();
    void TakeRequestedSettings();
    void ForgetUnusedChange();
    void FitSettingsToMachine();
    // Why the settings cannot run, in the words of its trace line; empty
    // when they can.
    std::wstring CheckConfiguration();
    // Returns the text that was told.
    std::wstring TellSetting(const wchar_t* kind, const wchar_t* format, ...);
    void Notice(const std::wstring& text);
    void TellIfPinningChangesNothing();
    void TellEligibility(RunState& state);
    void WriteBanner() const;
    bool RunCycle(RunState& state);
    void RunCycleFromSystemSnapshot(RunState& state);
    void EndCycle(RunState& state);
    void ProcessPass(OsHandle snapshot, RunState& state);
    void BeginProcessPass(RunState& state);
    // `name` ends with a NUL just past the view (the snapshots' names do).
    void ConsiderProcess(std::uint32_t processId, std::wstring_view name, RunState& state);
    void EndProcessPass(RunState& state);
    // Whether the one-call snapshot lists the processes the last process
    // pass read, in its order and under its names, with the settings
    // unchanged: that pass's results then hold for it.
    bool SameProcessesAsLastPass(const RunState& state) const;
    void RememberProcessPass(RunState& state);
    // The groups of this cycle, each with the number of its eligible processes.
    void CountGroupProcesses(RunState& state);
    void DissociateNuma(std::uint32_t processId, const wchar_t* name);
    bool ThreadPass(OsHandle snapshot, RunState& state);
    // Adds the thread's entry to usage; its group's count is the caller's.
    void SampleThread(std::uint32_t threadId, std::uint32_t processId, std::uint32_t group, const ThreadTimes& times,
                      RunState& state);
    // Samples the one-call snapshot's `threads`, all of processes that
    // `group` governs, and counts them for it.
    void SampleSnapshotThreads(std::span<const SystemThread> threads, std::uint32_t group, RunState& state);
    // The same once the history stored the reading and gave back `stored`.
    void TakeSample(std::uint32_t threadId, std::uint32_t group, const ThreadTimes& times,
                    const CThreadHistory::Stored& stored, RunState& state);
    // Whether the machine has more than one processor group: threads are then
    // read and pinned by group affinity.
    bool SeveralGroups() const { return m_SystemInfo.groupMasks.size() > 1; }
    // The thread's group affinity, read without a change (group 0 on a
    // machine of one group); mask 0 when it cannot be read.
    GroupAffinity QueryThreadAffinity(OsHandle thread);
    // Sets it; false when it could not be set.
    bool SetThreadAffinity(OsHandle thread, const GroupAffinity& affinity);
    // A mask as the trace's own lines show it: group:mask on a machine of
    // several groups.
    std::wstring AffinityText(const GroupAffinity& affinity) const;
    // The affinity of a thread that ranks for a pin (mask 0 when it cannot
    // be read); false when the thread cannot be opened.
    bool CandidateAffinity(std::uint32_t threadId, GroupAffinity& affinity);
    // Whether the sampled thread carries a mask its program gave it: narrower
    // than its process's and not ours. A managed thread whose mask is no
    // longer ours leaves the managed set here, without a write.
    bool HasOwnMask(const PinnedThread& sampled, const GroupAffinity& current, RunState& state);
    // Fits the prioritized group affinity to the machine's groups; on a
    // machine of one group it stands for the mask.
    void FitGroupsToMachine();
    // The prioritized processors of every group: the group affinity when
    // given, otherwise the mask in group 0.
    std::vector<GroupAffinity> MainSelection() const;
    // The picks of one group get their processor group: on a machine of
    // several, spread over the group's selection in proportion to its
    // processors, each kept in its own group while that has room.
    void AssignProcessorGroups(RunState& state, std::size_t firstPick, std::uint32_t group);
    void TellLeftAlone(RunState& state);
    enum class ReleaseKind { Cycle, All };
    // Gives a managed thread what it had before its first pin, when it is
    // still the thread pinned and still carries the mask it was given.
    void Release(std::uint32_t threadId, ReleaseKind kind);
    void SelectAndAssign(RunState& state);
    void RankGroup(RunState& state, std::size_t begin, std::size_t end, std::uint32_t count, std::uint32_t group);
    void GroupUsage(RunState& state);
    void KeepOthersOff(RunState& state);
    // Whether the opened thread is still `known` (same process, same creation
    // time): an id alone may name a thread of another program by now. When it
    // is not, one trace line says why nothing is written to it.
    bool IsSameThread(OsHandle thread, const PinnedThread& known) const;
    // Adds a thread to the managed set, or updates what is known of it.
    void Manage(const PinnedThread& thread);
    // Drops a managed thread from the managed set.
    void Forget(std::uint32_t threadId);
    // Records the threads about to be pinned (sorted here) when they differ
    // from what the journal holds.
    void Journal(std::vector<PinnedThread>& pinned);
    // forEachName(sink) calls sink(processId, name) for every process of the
    // cycle's snapshot.
    template <typename ForEachName>
    void PublishStatus(const RunState& state, ForEachName forEachName);

    IEngineOs& m_os;
    EngineSystemInfo m_SystemInfo;
    OsHandle m_hStopEvent = nullptr;
    COsHandle m_hFinishedEvent;
    LogTarget m_LogTarget = 0;
    bool m_bApplyNUMAFix = false;
    bool m_bEnableDLM = false;
    std::uint32_t m_RefreshRate = 0;
    std::uint32_t m_ThreadCount = 0;
    std::uint64_t m_PrioritizedAffinity = 0;
    std::wstring m_Inclusions;
    std::wstring m_Exclusions;
    bool m_bOverrideThreadMasks = false;
    bool m_bOpenEveryThread = false;
    std::vector<ProfileSettings> m_Profiles; // those in effect: the first that matches a process governs it
    std::vector<GroupAffinity> m_PrioritizedGroups; // in place of the mask when not empty
    std::uint64_t m_SettingsGeneration = 1;  // changes whenever the settings are set
    EngineSettings m_StoredSettings; // as last given, before defaults
    std::set<std::uint32_t> m_ManagedThreads;
    // Which thread each managed id named when it was pinned; every write to
    // a managed id is checked against it.
    std::unordered_map<std::uint32_t, PinnedThread> m_ManagedIdentity;
    IPinJournal* m_pJournal = nullptr;
    std::vector<PinnedThread> m_Journaled; // what the journal holds, by ascending thread id
    bool m_bJournalFailed = false;         // said once per engine
    // Signalled while no Run is inside this object; lets the destructor wait
    // for a run that outlived the finished-event wait.
    COsHandle m_hIdleEvent;
    std::function<void(const std::wstring&)> m_SettingWarning;
    std::function<void(const std::wstring&)> m_SettingsChanged;
    std::mutex m_RequestLock; // guards m_Requested
    std::optional<EngineSettings> m_Requested;
    std::wstring m_UnusedNotice; // the notice of the change that could not be used
    std::function<void(const EngineStatus&)> m_StatusObserver;
    EngineStatus m_Status; // kept between cycles so that its storage is reused
};

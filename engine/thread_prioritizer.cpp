#include "engine/thread_prioritizer.h"

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cwchar>
#include <string_view>
#include <vector>

#include "common/diag_text.h"
#include "engine/head_select.h"
#include "engine/pattern_match.h"
#include "engine/thread_history.h"
#include "engine/thread_usage.h"

namespace {

// Snapshots often list ids in ascending order already: then no sort.
void SortUnique(std::vector<std::uint32_t>& ids)
{
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

std::uint32_t High(std::uint64_t mask) { return static_cast<std::uint32_t>(mask >> 32); }
std::uint32_t Low(std::uint64_t mask) { return static_cast<std::uint32_t>(mask); }

// Signals "no run inside" on every way out of Run, after the run's last use
// of the object.
class CIdleOnReturn {
public:
    CIdleOnReturn(IEngineOs& os, OsHandle idle) : m_os(os), m_idle(idle) { m_os.ResetEvent(m_idle); }
    CIdleOnReturn(const CIdleOnReturn&) = delete;
    CIdleOnReturn& operator=(const CIdleOnReturn&) = delete;
    ~CIdleOnReturn() { m_os.SetEvent(m_idle); }

private:
    IEngineOs& m_os;
    OsHandle m_idle;
};
} // namespace

// What one Run owns. The maps and sets of the design are kept as vectors;
// every order that shows (affinity changes in ascending id, the ranking's
// tie-break) is produced explicitly where it is needed.
struct CThreadPrioritizer::RunState {
    struct Usage {
        std::uint32_t threadId;
        std::uint32_t usage; // the busy time instead, outside the ranked heads, while busyKeyed
        std::uint32_t place; // of the thread's record in the history, for what the journal keeps
        std::uint32_t group; // the profile that governs its process; the main settings after the profiles
    };
    // A thread this cycle pins, the affinity it carries now and the one it
    // gets.
    struct Pick {
        PinnedThread thread;
        GroupAffinity current;
        GroupAffinity given;
        std::uint32_t group;
        bool sampledIsKnown = true; // the thread sampled is the one managed under its id, or a new one
    };
    struct Eligible {
        std::uint32_t processId;
        std::uint32_t group;
    };
    // The ranked head of one group's part of usage: [begin, end).
    struct Ranked {
        std::size_t begin, end;
    };
    // What a cycle counts for each group, and the mask its threads get: in
    // processor group 0, and on a machine of several groups the parts of its
    // selection in the others.
    struct Group {
        std::uint32_t processes = 0, sampled = 0, managed = 0;
        std::uint64_t mask = 0;
        std::vector<GroupAffinity> elsewhere = {};
    };

    // What the patterns made of each process of the last pass: a process
    // keeps its name, so it is matched again only when the settings change
    // or its id names another program.
    struct Classified {
        std::wstring name;
        std::uint64_t settings = 0; // the generation of the settings it was matched against
        std::uint64_t pass = 0;     // the last pass that listed it
        bool eligible = false;
        std::uint32_t group = 0;
    };
    std::unordered_map<std::uint32_t, Classified> classified;
    std::uint64_t pass = 0;

    std::vector<std::uint32_t> processIds;  // every process of the snapshot
    std::vector<Eligible> eligible;         // by ascending id after the process pass
    // Per process of the pass, in the snapshot's order: its group, or
    // kNotEligible. Read instead of `eligible` when no id was listed twice.
    static constexpr std::uint32_t kNotEligible = 0xFFFFFFFF;
    std::vector<std::uint32_t> groupInPass;
    // What the last one-call process pass read: its processes' ids in the
    // snapshot's order, their names as the snapshot held them, and the
    // settings it matched them against (0: none to go by).
    std::vector<std::uint32_t> passOrder;
    std::vector<wchar_t> passNames;
    std::uint64_t passSettings = 0;
    std::set<std::uint32_t> numaFixed;      // whole run
    CThreadHistory history;                 // whole run
    std::vector<Usage> usage;               // this cycle, in the history's slot order
    std::vector<std::uint32_t> selected;    // this cycle, ascending
    std::vector<std::uint32_t> released;    // this cycle, ascending
    std::vector<Pick> picks;                // this cycle, ascending
    std::vector<PinnedThread> pinned;       // this cycle, as the journal keeps them
    struct LeftAlone {
        std::uint32_t threadId, processId;
        GroupAffinity affinity;
    };
    std::vector<LeftAlone> leftAlone;       // this cycle: ranked for a pin but left for their own masks
    std::vector<std::uint32_t> leftBefore;  // their ids in the cycle before, ascending: each is told once
    std::vector<Ranked> ranked;             // this cycle: the heads of usage that are ranked, one per group
    std::vector<Group> groups;              // the profiles', then the main settings'
    std::vector<Usage> grouped;             // scratch for ordering usage by group
    // Told once each: the profiles that keep others off their processors,
    // and the groups that keeping others off would leave no processor (by
    // profile name; the main settings as "").
    std::vector<std::wstring> keepingOthersOff;
    std::vector<std::wstring> keepOffRefused;
    std::uint64_t passTime = 0;             // this cycle: when the threads were read; 0: each at its own time
    // Threads read at one moment share their elapsed time, so their busy
    // times rank them as their usages do while those fit busyLimit: the
    // usages are worked out for the ranked heads only.
    bool busyKeyed = false;
    std::uint64_t elapsed = 0;              // while busyKeyed
    std::uint32_t busyLimit = 0;            // while busyKeyed
    bool sampledUnopened = false;           // this cycle's times came without opening the threads
    SystemSnapshot system;                  // the last one-call snapshot; its storage is kept
    bool systemSnapshotFailed = false;      // then every cycle walks the tool-help snapshot
    // Threads that could not be opened: not sampled, as a walk that opens
    // every thread would not sample them, until they end. By ascending id.
    std::vector<PinnedThread> unopenable;
    std::vector<PinnedThread> unopenableSeen; // this pass
    std::uint64_t lastCycleEnd = 0;
    std::uint32_t excludedCount = 0;
    std::wstring noneEligible; // while no process is eligible: what the status says about it

    // Whether the process is eligible, and which group governs it then.
    bool IsEligible(std::uint32_t processId, std::uint32_t& group)
    {
        // Threads come grouped by process: most lookups repeat the last one.
        if (processId != m_lastProcess || !m_lastValid) {
            m_lastProcess = processId;
            m_lastValid = true;
            const auto it = std::lower_bound(eligible.begin(), eligible.end(), processId,
                                             [](const Eligible& e, std::uint32_t id) { return e.processId < id; });
            m_lastEligible = it != eligible.end() && it->processId == processId;
            m_lastGroup = m_lastEligible ? it->group : 0;
        }
        group = m_lastGroup;
        return m_lastEligible;
    }
    void ForgetLookup() { m_lastValid = false; }

    // From here on every usage holds a usage: for a busy time beyond
    // busyLimit.
    void UsagesFromBusyTimes()
    {
        for (Usage& entry : usage)
            entry.usage = UsageOf(entry.usage, elapsed);
        busyKeyed = false;
    }

    bool IsUnopenable(std::uint32_t threadId, std::uint64_t creationTime)
    {
        if (unopenable.empty())
            return false;
        const auto it = std::lower_bound(unopenable.begin(), unopenable.end(), threadId,
                                         [](const PinnedThread& t, std::uint32_t id) { return t.threadId < id; });
        if (it == unopenable.end() || it->threadId != threadId || it->creationTime != creationTime)
            return false;
        unopenableSeen.push_back(*it);
        return true;
    }
    // After a pass: those that ended are forgotten.
    void KeepUnopenableSeen()
    {
        unopenable.swap(unopenableSeen);
        unopenableSeen.clear();
        std::sort(unopenable.begin(), unopenable.end(),
                  [](const PinnedThread& a, const PinnedThread& b) { return a.threadId < b.threadId; });
    }
    void AddUnopenable(const PinnedThread& thread)
    {
        const auto it = std::lower_bound(unopenable.begin(), unopenable.end(), thread.threadId,
                                         [](const PinnedThread& t, std::uint32_t id) { return t.threadId < id; });
        unopenable.insert(it, thread);
    }

    // The mask of the process of the last candidate that needed it: read
    // only for a thread that does not carry the full mask.
    std::uint32_t maskProcess = 0;
    std::uint64_t processMask = 0;
    bool processMaskRead = false;

private:
    std::uint32_t m_lastProcess = 0;
    bool m_lastValid = false;
    bool m_lastEligible = false;
    std::uint32_t m_lastGroup = 0;
};

CThreadPrioritizer::CThreadPrioritizer(IEngineOs& os) : CThreadPrioritizer(os, EngineSettings{}) {}

CThreadPrioritizer::CThreadPrioritizer(IEngineOs& os, const EngineSettings& settings)
    : m_os(os),
      m_SystemInfo(os.GetSystemInfo()),
      m_hFinishedEvent(os, os.CreateEventObject(false, true)),
      m_bApplyNUMAFix(settings.applyNumaFix),
      m_bEnableDLM(settings.enableDLM),
      m_RefreshRate(settings.refreshRate),
      m_ThreadCount(settings.threadCount),
      m_PrioritizedAffinity(settings.prioritizedAffinity),
      m_Inclusions(settings.inclusions),
      m_Exclusions(settings.exclusions),
      m_bOverrideThreadMasks(settings.overrideThreadMasks),
      m_bOpenEveryThread(settings.openEveryThread),
      m_Profiles(settings.profiles),
      m_PrioritizedGroups(settings.prioritizedGroups),
      m_StoredSettings(settings),
      m_hIdleEvent(os, os.CreateEventObject(true, true))
{
    // One group is the machine GetSystemInfo describes.
    if (m_SystemInfo.groupMasks.size() <= 1)
        m_SystemInfo.groupMasks.assign(1, m_SystemInfo.activeProcessorMask);
}

CThreadPrioritizer::~CThreadPrioritizer()
{
    if (m_hStopEvent) {
        m_os.SetEvent(m_hStopEvent);
        if (m_os.WaitForSingleObject(m_hFinishedEvent.get(), 4 * m_RefreshRate) == WaitResult::TimedOut)
            LogPrint(m_LogTarget, L"WARNING: Finished event wait timeout");
    }
    // A run still inside (its cycle outlasted the wait above) ends at its
    // next wait, the stop event being set; nothing may go before it has.
    m_os.WaitForSingleObject(m_hIdleEvent.get(), kWaitInfinite);
    UnmanageAllThreads();
}

// A run that ends other than by the stop (a failed snapshot or thread walk,
// an exception) must not leave other programs' threads pinned.
class CThreadPrioritizer::CReleaseOnFailure {
public:
    explicit CReleaseOnFailure(CThreadPrioritizer& engine) : m_engine(engine) {}
    CReleaseOnFailure(const CReleaseOnFailure&) = delete;
    CReleaseOnFailure& operator=(const CReleaseOnFailure&) = delete;
    ~CReleaseOnFailure()
    {
        if (m_engine.m_ManagedThreads.empty())
            return;
        LogPrint(m_engine.m_LogTarget, L"\n Releasing %u threads: the run ended on a failure",
                 static_cast<std::uint32_t>(m_engine.m_ManagedThreads.size()));
        m_engine.UnmanageAllThreads();
    }

private:
    CThreadPrioritizer& m_engine;
};

bool CThreadPrioritizer::Run(OsHandle hStopEvent)
{
    CIdleOnReturn idle(m_os, m_hIdleEvent.get());
    CReleaseOnFailure release(*this);
    m_hStopEvent = hStopEvent;
    m_os.ResetEvent(m_hFinishedEvent.get());
    RunState state;

    m_Status = EngineStatus{};
    m_Status.stored = Settings();
    m_Status.settingsReadTime = m_os.GetSystemTimeAsFileTime();
    ApplyDefaults();
    m_Status.settings = Settings();
    m_Status.processors = m_SystemInfo.dwNumberOfProcessors;
    m_Status.activeMask = m_SystemInfo.activeProcessorMask;
    m_Status.groupMasks = m_SystemInfo.groupMasks;
    if (std::wstring refusal = CheckConfiguration(); !refusal.empty())
        return EndWithoutStop(EngineRunState::Refused, std::move(refusal));
    WriteBanner();
    TellIfPinningChangesNothing();
    m_os.RaiseOwnPriority();

    for (;;) {
        TakeRequestedSettings();
        if (!RunCycle(state))
            return EndWithoutStop(EngineRunState::Failed, std::move(m_Status.reason));
        if (m_os.WaitForSingleObject(m_hStopEvent, m_RefreshRate) != WaitResult::TimedOut) {
            UnmanageAllThreads();
            m_os.SetEvent(m_hFinishedEvent.get());
            return true;
        }
    }
}

void CThreadPrioritizer::RequestSettings(const EngineSettings& settings)
{
    std::lock_guard lock(m_RequestLock);
    m_Requested = settings;
}

void CThreadPrioritizer::TakeRequestedSettings()
{
    std::optional<EngineSettings> requested;
    {
        std::lock_guard lock(m_RequestLock);
        requested.swap(m_Requested);
    }
    if (!requested)
        return;
    if (*requested == m_StoredSettings) {
        // Stored again as they are in effect: no change is left unused.
        ForgetUnusedChange();
        return;
    }
    const EngineSettings before = Settings();
    SetSettings(*requested);
    ApplyDefaults();
    if (std::wstring refusal = CheckConfiguration(); !refusal.empty()) {
        SetSettings(before);
        ForgetUnusedChange();
        m_UnusedNotice = TellSetting(L"WARNING", L"The changed settings cannot be used; the ones in force stay");
        m_Status.unusedReason = std::move(refusal);
        m_Status.unused = *requested;
        return;
    }
    ForgetUnusedChange();
    m_StoredSettings = *requested;
    m_Status.stored = *requested;
    m_Status.settingsReadTime = m_os.GetSystemTimeAsFileTime();
    m_Status.settingsReloaded = true;
    const std::wstring changes = SettingsChanges(before, Settings());
    if (changes.empty())
        return;
    LogPrint(m_LogTarget, L"\n Settings changed: %ls", changes.c_str());
    if (m_SettingsChanged)
        m_SettingsChanged(L"Settings changed: " + changes);
    // Off, the thread pass no longer runs: nothing else would release them.
    if (before.enableDLM && !m_bEnableDLM)
        UnmanageAllThreads();
    m_Status.settings = Settings();
}

// A change that could not be used no longer stands once the stored settings
// are usable again or changed again: its notice goes with it.
void CThreadPrioritizer::ForgetUnusedChange()
{
    if (m_Status.unusedReason.empty())
        return;
    if (auto notice = std::find(m_Status.notices.begin(), m_Status.notices.end(), m_UnusedNotice);
        notice != m_Status.notices.end())
        m_Status.notices.erase(notice);
    m_Status.unusedReason.clear();
    m_Status.unused = EngineSettings{};
}

EngineSettings CThreadPrioritizer::Settings() const
{
    return {m_bApplyNUMAFix, m_bEnableDLM,           m_RefreshRate,      m_ThreadCount, m_PrioritizedAffinity,
            m_Inclusions,    m_Exclusions,           m_bOverrideThreadMasks, m_bOpenEveryThread, m_Profiles,
            m_PrioritizedGroups};
}

void CThreadPrioritizer::SetSettings(const EngineSettings& settings)
{
    m_bApplyNUMAFix = settings.applyNumaFix;
    m_bEnableDLM = settings.enableDLM;
    m_RefreshRate = settings.refreshRate;
    m_ThreadCount = settings.threadCount;
    m_PrioritizedAffinity = settings.prioritizedAffinity;
    m_Inclusions = settings.inclusions;
    m_Exclusions = settings.exclusions;
    m_bOverrideThreadMasks = settings.overrideThreadMasks;
    m_bOpenEveryThread = settings.openEveryThread;
    m_Profiles = settings.profiles;
    m_PrioritizedGroups = settings.prioritizedGroups;
    ++m_SettingsGeneration;
}

// Published in place of a cycle's status: the readers learn that no cycle
// runs and why, with the settings given, until the next run.
bool CThreadPrioritizer::EndWithoutStop(EngineRunState runState, std::wstring reason)
{
    m_Status.runState = runState;
    m_Status.reason = std::move(reason);
    m_Status.pinned.clear();
    m_Status.pinnedTotal = 0;
    m_Status.released.clear();
    if (m_StatusObserver)
        m_StatusObserver(m_Status);
    return false;
}

void CThreadPrioritizer::ApplyDefaults()
{
    const EngineSettings defaults = DefaultEngineSettings(m_SystemInfo.dwNumberOfProcessors);
    // 0 stands for "absent"; a rate given but too short is told.
    if (m_RefreshRate != 0 && m_RefreshRate < kMinRefreshRate)
        TellSetting(L"WARNING", L"Refresh rate of %u ms is shorter than the shortest of %u ms; the default of %u ms used",
                    m_RefreshRate, kMinRefreshRate, defaults.refreshRate);
    const bool defaultPatterns = m_Inclusions.empty() && m_Exclusions.empty();
    SetSettings(WithDefaults(Settings(), m_SystemInfo.dwNumberOfProcessors));
    if (defaultPatterns)
        LogPrint(m_LogTarget, L"\n Default exclusion patterns used, inc: %ls - exc:%ls", m_Inclusions.c_str(),
                 m_Exclusions.c_str());
    FitSettingsToMachine();
}

// Settings the registry can hold but this machine cannot honour: each is
// told, and what can be used is. A mask that names no processor of this
// machine is left for CheckConfiguration to refuse.
void CThreadPrioritizer::FitSettingsToMachine()
{
    const std::uint64_t active = m_SystemInfo.activeProcessorMask;
    const EngineSettings fitted = FittedToMachine(Settings(), active);
    if (fitted.refreshRate != m_RefreshRate)
        TellSetting(L"WARNING", L"Refresh rate of %u ms is longer than the longest of %u ms; %u ms used", m_RefreshRate,
                    kMaxRefreshRate, fitted.refreshRate);
    if (fitted.prioritizedAffinity != m_PrioritizedAffinity)
        TellSetting(L"WARNING",
                    L"Prioritized affinity %08X%08X names processors this machine does not have (active mask "
                    L"%08X%08X); %08X%08X used",
                    High(m_PrioritizedAffinity), Low(m_PrioritizedAffinity), High(active), Low(active),
                    High(fitted.prioritizedAffinity), Low(fitted.prioritizedAffinity));
    SetSettings(fitted);
    // A profile this machine cannot honour at all is left out: its programs
    // are governed as if it were absent, and the other profiles as they say.
    for (std::size_t i = 0; i < m_Profiles.size();) {
        const ProfileSettings& given = m_Profiles[i];
        const std::uint64_t usable = given.prioritizedAffinity & active;
        if (usable == 0) {
            TellSetting(L"WARNING",
                        L"Profile %ls: prioritized affinity %08X%08X names no processor of this machine (active mask "
                        L"%08X%08X); the profile is not applied",
                        given.name.c_str(), High(given.prioritizedAffinity), Low(given.prioritizedAffinity),
                        High(active), Low(active));
            m_Profiles.erase(m_Profiles.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (usable != given.prioritizedAffinity)
            TellSetting(L"WARNING",
                        L"Profile %ls: prioritized affinity %08X%08X names processors this machine does not have "
                        L"(active mask %08X%08X); %08X%08X used",
                        given.name.c_str(), High(given.prioritizedAffinity), Low(given.prioritizedAffinity),
                        High(active), Low(active), High(usable), Low(usable));
        m_Profiles[i].prioritizedAffinity = usable;
        ++i;
    }
    FitGroupsToMachine();
}

void CThreadPrioritizer::FitGroupsToMachine()
{
    if (m_PrioritizedGroups.empty())
        return;
    const std::vector<GroupAffinity> fitted = FittedToGroups(m_PrioritizedGroups, m_SystemInfo.groupMasks);
    // One that names none of them is left for CheckConfiguration to refuse.
    if (fitted.empty())
        return;
    if (fitted != m_PrioritizedGroups)
        TellSetting(L"WARNING",
                    L"Prioritized group affinity %ls names processors or groups this machine does not have (%ls); "
                    L"%ls used",
                    GroupAffinitiesText(m_PrioritizedGroups).c_str(),
                    GroupAffinitiesText(WholeMachine(m_SystemInfo.groupMasks)).c_str(),
                    GroupAffinitiesText(fitted).c_str());
    m_PrioritizedGroups = fitted;
    // The mask stands for group 0's part: the lines and readers that know
    // one mask show that.
    m_PrioritizedAffinity = MaskInGroup(fitted, 0);
}

// A warning also stays in the status as long as the run does: the setting
// it names keeps doing less than it says.
std::wstring CThreadPrioritizer::TellSetting(const wchar_t* kind, const wchar_t* format, ...)
{
    wchar_t text[512];
    va_list args;
    va_start(args, format);
    std::vswprintf(text, std::size(text), format, args);
    va_end(args);
    LogPrint(m_LogTarget, L"\n ! %ls: %ls", kind, text);
    if (m_SettingWarning)
        m_SettingWarning(text);
    if (std::wcscmp(kind, L"WARNING") == 0)
        m_Status.notices.push_back(text);
    return text;
}

std::wstring CThreadPrioritizer::CheckConfiguration()
{
    if (m_ThreadCount == 0) {
        LogPrint(m_LogTarget, L"\nERROR: Threads to manage is 0. Unable to begin.");
        return L"Threads to manage is 0. Unable to begin.";
    }
    if (!m_PrioritizedGroups.empty()) {
        if (!FittedToGroups(m_PrioritizedGroups, m_SystemInfo.groupMasks).empty())
            return {};
        return TellSetting(L"ERROR",
                           L"Prioritized group affinity %ls names no processor of this machine (%ls). Unable to "
                           L"begin.",
                           GroupAffinitiesText(m_PrioritizedGroups).c_str(),
                           GroupAffinitiesText(WholeMachine(m_SystemInfo.groupMasks)).c_str());
    }
    if (m_PrioritizedAffinity == 0) {
        LogPrint(m_LogTarget, L"ERROR: No prioritized affinity set (0).");
        return L"No prioritized affinity set (0).";
    }
    const std::uint64_t active = m_SystemInfo.activeProcessorMask;
    if ((m_PrioritizedAffinity & active) == 0)
        return TellSetting(L"ERROR",
                           L"Prioritized affinity %08X%08X names no processor of this machine (active mask %08X%08X). "
                           L"Unable to begin.",
                           High(m_PrioritizedAffinity), Low(m_PrioritizedAffinity), High(active), Low(active));
    return {};
}

// A mask of every processor is accepted, but a thread pinned to it may run
// where it could before.
void CThreadPrioritizer::TellIfPinningChangesNothing()
{
    const std::uint64_t active = m_SystemInfo.activeProcessorMask;
    // On several groups a pin to all of group 0 still moves threads of the others.
    if (!m_bEnableDLM || SeveralGroups() || (m_PrioritizedAffinity & active) != active)
        return;
    wchar_t text[256];
    std::swprintf(text, std::size(text),
                  L"Prioritized affinity %08X%08X names every processor of this machine (active mask %08X%08X): "
                  L"pinning changes no thread's processors. Name fewer processors.",
                  High(m_PrioritizedAffinity), Low(m_PrioritizedAffinity), High(active), Low(active));
    Notice(text);
}

// What makes a run with accepted settings pin or change nothing: the trace
// and the status, not the event log, as it is no fault of a setting alone.
void CThreadPrioritizer::Notice(const std::wstring& text)
{
    LogPrint(m_LogTarget, L"\n ! WARNING: %ls", text.c_str());
    m_Status.notices.push_back(text);
}

// Told once when it begins and once when it ends, not every cycle.
void CThreadPrioritizer::TellEligibility(RunState& state)
{
    const bool none = state.eligible.empty();
    if (none == !state.noneEligible.empty())
        return;
    if (!none) {
        LogPrint(m_LogTarget, L"\n Processes are eligible again: %u of %u", static_cast<std::uint32_t>(state.eligible.size()),
                 static_cast<std::uint32_t>(state.processIds.size()));
        std::erase(m_Status.notices, state.noneEligible);
        state.noneEligible.clear();
        return;
    }
    // Built, not formatted: a pattern list may be longer than any buffer.
    const std::wstring inclusions = L"the inclusion list \"" + EscapeControls(m_Inclusions) + L"\"";
    const std::wstring exclusions = L"the exclusion list \"" + EscapeControls(m_Exclusions) + L"\"";
    const std::wstring text =
        m_Inclusions.find_first_not_of(L';') == std::wstring::npos
            ? L"No process is eligible: " + inclusions + L" holds no pattern (an empty one becomes \"*\" only when " +
                  exclusions + L" is empty too)"
            : L"No process is eligible: none of the " + std::to_wstring(state.processIds.size()) +
                  L" processes matches " + inclusions + L" without matching " + exclusions;
    Notice(text);
    state.noneEligible = text;
}

void CThreadPrioritizer::WriteBanner() const
{
    const std::uint64_t active = m_SystemInfo.activeProcessorMask;
    LogPrint(m_LogTarget, L"\n Refresh rate is %u ms", m_RefreshRate);
    LogPrint(m_LogTarget, L"\n Managing up to %u software threads simultaneously", m_ThreadCount);
    LogPrint(m_LogTarget, L"\n System has %d logical CPU cores and an active mask of %08X%08X",
             static_cast<int>(m_SystemInfo.dwNumberOfProcessors), High(active), Low(active));
    LogPrint(m_LogTarget, L"\n Using prioritized affinity of %08X%08X", High(m_PrioritizedAffinity),
             Low(m_PrioritizedAffinity));
    LogPrint(m_LogTarget, L"\n NUMA Fix is %ls", m_bApplyNUMAFix ? L"APPLIED" : L"NOT applied");
    LogPrint(m_LogTarget, L"\n Inclusion pattern: %ls", EscapeControls(m_Inclusions).c_str());
    LogPrint(m_LogTarget, L"\n Exclusion pattern: %ls", EscapeControls(m_Exclusions).c_str());
    for (const ProfileSettings& profile : m_Profiles)
        LogPrint(m_LogTarget, L"\n Profile %ls: up to %u threads on %08X%08X%ls, inclusion pattern: %ls, exclusion pattern: %ls",
                 profile.name.c_str(), profile.threadCount, High(profile.prioritizedAffinity),
                 Low(profile.prioritizedAffinity), profile.keepOthersOff ? L", keeping others off them" : L"",
                 EscapeControls(profile.inclusions).c_str(), EscapeControls(profile.exclusions).c_str());
    if (SeveralGroups()) {
        LogPrint(m_LogTarget, L"\n System has %u processor groups: %ls", static_cast<unsigned>(m_SystemInfo.groupMasks.size()),
                 GroupAffinitiesText(WholeMachine(m_SystemInfo.groupMasks)).c_str());
        LogPrint(m_LogTarget, L"\n Using prioritized group affinity of %ls",
                 GroupAffinitiesText(MainSelection()).c_str());
        if (m_bApplyNUMAFix)
            LogPrint(m_LogTarget, L"\n NUMA Fix leaves processes as they are on a machine of several processor "
                                  L"groups: a process mask names one group, and setting it would keep the process "
                                  L"in that group");
    }
    LogPrint(m_LogTarget, L"\n");
}

// Inlined: the one-call pass is little more than this, once per thread, and
// the compiler would otherwise call it.
[[gnu::always_inline]] inline void CThreadPrioritizer::SampleThread(std::uint32_t threadId, std::uint32_t processId,
                                                                    std::uint32_t group, const ThreadTimes& times,
                                                                    RunState& state)
{
    TakeSample(threadId, group, times, state.history.Store(threadId, processId, times), state);
}

[[gnu::always_inline]] inline void CThreadPrioritizer::TakeSample(std::uint32_t threadId, std::uint32_t group,
                                                                  const ThreadTimes& times,
                                                                  const CThreadHistory::Stored& stored,
                                                                  RunState& state)
{
    std::uint32_t usage = 0;
    // A different creation time means a new thread took the id: its first
    // sampling, not a difference against another thread's times.
    if (stored.hasPrevious && stored.previous.CreationTime == times.CreationTime) {
        const std::uint64_t busy = BusyTime(stored.previous, times);
        if (state.busyKeyed && busy > state.busyLimit)
            state.UsagesFromBusyTimes();
        if (state.busyKeyed)
            usage = static_cast<std::uint32_t>(busy);
        else
            usage = UsageOf(busy, (state.passTime != 0 ? state.passTime : m_os.GetSystemTimeAsFileTime()) -
                                      state.lastCycleEnd);
    }
    if (stored.repeated)
        state.usage[stored.slot].usage = usage;
    else
        state.usage.push_back({threadId, usage, stored.place, group});
}

bool CThreadPrioritizer::RunCycle(RunState& state)
{
    if (!m_bOpenEveryThread && !state.systemSnapshotFailed) {
        if (m_os.QuerySystemSnapshot(state.system)) {
            RunCycleFromSystemSnapshot(state);
            return true;
        }
        // Told once: from here on every cycle walks the snapshot below.
        state.systemSnapshotFailed = true;
        LogPrint(m_LogTarget, L"\n ! WARNING: The system's process information could not be read; every thread is "
                              L"opened to be sampled from now on");
    }
    {
        COsHandle snapshot(m_os, m_os.CreateSnapshot(m_bEnableDLM ? kSnapProcess | kSnapThread : kSnapProcess));
        if (!snapshot) {
            m_Status.reason = L"The system snapshot of processes and threads could not be taken.";
            return false;
        }
        ProcessPass(snapshot.get(), state);
        TellEligibility(state);
        if (m_bEnableDLM) {
            if (!ThreadPass(snapshot.get(), state)) {
                m_Status.reason = L"The walk of the snapshot's threads could not begin (Thread32First failed).";
                return false;
            }
            SelectAndAssign(state);
        }
        LogPrint(m_LogTarget, L"\n %u processes are excluded", state.excludedCount);
        if (m_StatusObserver) {
            // The pinned threads' processes are named from a second walk of
            // the process list: it costs less than keeping every name.
            PublishStatus(state, [&](const auto& name) {
                ProcessEntry entry;
                for (bool more = m_os.FirstProcess(snapshot.get(), entry); more;
                     more = m_os.NextProcess(snapshot.get(), entry)) {
                    entry.szExeFile[259] = L'\0';
                    name(entry.th32ProcessID, entry.szExeFile);
                }
            });
        }
    }
    EndCycle(state);
    return true;
}

// The same cycle from one call: the threads' times come with the snapshot,
// and a thread is opened only to be pinned, checked or released.
void CThreadPrioritizer::RunCycleFromSystemSnapshot(RunState& state)
{
    const SystemSnapshot& system = state.system;
    if (SameProcessesAsLastPass(state)) {
        // What the patterns made of them holds as it is; only the counts of
        // this cycle start again.
        state.ForgetLookup();
        CountGroupProcesses(state);
    } else {
        BeginProcessPass(state);
        for (const SystemProcess& process : system.processes)
            ConsiderProcess(process.processId, system.NameOf(process), state);
        EndProcessPass(state);
        RememberProcessPass(state);
    }
    TellEligibility(state);
    if (m_bEnableDLM) {
        state.history.BeginPass();
        // Every thread was read at the moment of the call.
        state.passTime = m_os.GetSystemTimeAsFileTime();
        state.sampledUnopened = true;
        state.elapsed = state.passTime - state.lastCycleEnd;
        state.busyKeyed = state.elapsed != 0;
        state.busyLimit = state.busyKeyed ? LargestOrderedBusyTime(state.elapsed) : 0;
        // Each id once: each process's own entry of the process pass says
        // what the lookup by id would.
        const bool eachIdOnce = state.processIds.size() == system.processes.size();
        // Processes of one group that follow each other in the snapshot have
        // their threads one after another: they are stored in one go, without
        // a start for every process. [runFirst, runEnd) of runGroup waits.
        std::size_t runFirst = 0, runEnd = 0;
        std::uint32_t runGroup = 0;
        for (std::size_t p = 0; p < system.processes.size(); ++p) {
            const SystemProcess& process = system.processes[p];
            std::uint32_t group = state.groupInPass[p];
            if (eachIdOnce ? group == RunState::kNotEligible : !state.IsEligible(process.processId, group))
                continue;
            if (group != runGroup || process.firstThread != runEnd) {
                SampleSnapshotThreads({system.threads.data() + runFirst, runEnd - runFirst}, runGroup, state);
                runFirst = runEnd = process.firstThread;
                runGroup = group;
            }
            runEnd += process.threadCount;
        }
        SampleSnapshotThreads({system.threads.data() + runFirst, runEnd - runFirst}, runGroup, state);
        state.history.EndPass();
        state.KeepUnopenableSeen();
        SelectAndAssign(state);
    }
    LogPrint(m_LogTarget, L"\n %u processes are excluded", state.excludedCount);
    if (m_StatusObserver) {
        PublishStatus(state, [&](const auto& name) {
            for (const SystemProcess& process : system.processes)
                name(process.processId, system.names.data() + process.nameOffset);
        });
    }
    EndCycle(state);
}

void CThreadPrioritizer::SampleSnapshotThreads(std::span<const SystemThread> threads, std::uint32_t group,
                                               RunState& state)
{
    const std::size_t before = state.usage.size();
    if (state.unopenable.empty()) {
        // The history calls this at two places, and the compiler would then
        // call it rather than inline it: little more happens per thread.
        // (GCC reads [[gnu::always_inline]] here as an attribute of the
        // lambda's type and drops it.)
        state.history.StoreAll(threads, [&](const SystemThread& thread, const CThreadHistory::Stored& stored)
                                            __attribute__((always_inline)) {
                                                TakeSample(thread.threadId, group, thread.times, stored, state);
                                            });
    } else {
        for (const SystemThread& thread : threads) {
            if (!state.IsUnopenable(thread.threadId, thread.times.CreationTime))
                SampleThread(thread.threadId, thread.processId, group, thread.times, state);
        }
    }
    state.groups[group].sampled += static_cast<std::uint32_t>(state.usage.size() - before);
}

void CThreadPrioritizer::EndCycle(RunState& state)
{
    if (m_bEnableDLM) {
        LogPrint(m_LogTarget, L"\n Managing %u threads (of %u in %u processes) ...",
                 static_cast<std::uint32_t>(m_ManagedThreads.size()), static_cast<std::uint32_t>(state.usage.size()),
                 static_cast<std::uint32_t>(state.processIds.size()));
        for (std::size_t i = 0; i < m_Profiles.size(); ++i)
            LogPrint(m_LogTarget, L"\n Profile %ls: managing %u threads (of %u in %u processes)",
                     m_Profiles[i].name.c_str(), state.groups[i].managed, state.groups[i].sampled,
                     state.groups[i].processes);
    }
    state.usage.clear();
}

bool CThreadPrioritizer::SameProcessesAsLastPass(const RunState& state) const
{
    const SystemSnapshot& system = state.system;
    if (state.passSettings != m_SettingsGeneration || state.passOrder.size() != system.processes.size() ||
        state.passNames != system.names)
        return false;
    for (std::size_t p = 0; p < system.processes.size(); ++p)
        if (system.processes[p].processId != state.passOrder[p])
            return false;
    return true;
}

void CThreadPrioritizer::RememberProcessPass(RunState& state)
{
    const SystemSnapshot& system = state.system;
    state.passOrder.clear();
    for (const SystemProcess& process : system.processes)
        state.passOrder.push_back(process.processId);
    state.passNames = system.names;
    state.passSettings = m_SettingsGeneration;
}

void CThreadPrioritizer::ProcessPass(OsHandle snapshot, RunState& state)
{
    BeginProcessPass(state);
    ProcessEntry entry;
    if (m_os.FirstProcess(snapshot, entry)) {
        do {
            entry.szExeFile[259] = L'\0';
            ConsiderProcess(entry.th32ProcessID, entry.szExeFile, state);
        } while (m_os.NextProcess(snapshot, entry));
    }
    EndProcessPass(state);
}

void CThreadPrioritizer::BeginProcessPass(RunState& state)
{
    ++state.pass;
    state.passSettings = 0;
    state.eligible.clear();
    state.processIds.clear();
    state.groupInPass.clear();
    state.excludedCount = 0;
}

void CThreadPrioritizer::ConsiderProcess(std::uint32_t processId, std::wstring_view name, RunState& state)
{
    state.processIds.push_back(processId);
    RunState::Classified& known = state.classified[processId];
    known.pass = state.pass;
    if (known.settings != m_SettingsGeneration || known.name != name) {
        known.settings = m_SettingsGeneration;
        known.name.assign(name);
        // The first profile that matches governs the process; the main
        // settings those that no profile matches.
        known.group = static_cast<std::uint32_t>(m_Profiles.size());
        for (std::uint32_t i = 0; i < m_Profiles.size(); ++i) {
            if (IsProcessEligible(name, m_Profiles[i].inclusions, m_Profiles[i].exclusions)) {
                known.group = i;
                break;
            }
        }
        known.eligible = known.group < m_Profiles.size() || IsProcessEligible(name, m_Inclusions, m_Exclusions);
    }
    state.groupInPass.push_back(known.eligible ? known.group : RunState::kNotEligible);
    if (known.eligible) {
        state.eligible.push_back({processId, known.group});
        if (m_bApplyNUMAFix && !SeveralGroups() && state.numaFixed.insert(processId).second)
            DissociateNuma(processId, name.data());
    } else {
        ++state.excludedCount;
    }
}

void CThreadPrioritizer::EndProcessPass(RunState& state)
{
    // A snapshot lists each process once; sorting makes the count exact
    // even if it did not.
    SortUnique(state.processIds);
    const auto byId = [](const RunState::Eligible& a, const RunState::Eligible& b) { return a.processId < b.processId; };
    if (!std::is_sorted(state.eligible.begin(), state.eligible.end(), byId))
        std::sort(state.eligible.begin(), state.eligible.end(), byId);
    state.eligible.erase(std::unique(state.eligible.begin(), state.eligible.end(),
                                     [](const RunState::Eligible& a, const RunState::Eligible& b) {
                                         return a.processId == b.processId;
                                     }),
                         state.eligible.end());
    state.ForgetLookup();
    // Every process of this pass has its entry: more entries are those of
    // processes that ended.
    if (state.classified.size() != state.processIds.size())
        std::erase_if(state.classified, [&](const auto& entry) { return entry.second.pass != state.pass; });
    CountGroupProcesses(state);

    // An id is handled once while it stays in the snapshots.
    std::erase_if(state.numaFixed, [&](std::uint32_t id) {
        return !std::binary_search(state.processIds.begin(), state.processIds.end(), id);
    });
}

void CThreadPrioritizer::CountGroupProcesses(RunState& state)
{
    // Reset in place: each group's storage is kept from cycle to cycle.
    state.groups.resize(m_Profiles.size() + 1);
    for (RunState::Group& group : state.groups) {
        std::vector<GroupAffinity> elsewhere = std::move(group.elsewhere);
        elsewhere.clear();
        group = {.elsewhere = std::move(elsewhere)};
    }
    // Without profiles every eligible process is the one group's: counted
    // at once, not one increment of the same memory after another.
    if (state.groups.size() == 1) {
        state.groups[0].processes = static_cast<std::uint32_t>(state.eligible.size());
        return;
    }
    for (const RunState::Eligible& process : state.eligible)
        ++state.groups[process.group].processes;
}

void CThreadPrioritizer::DissociateNuma(std::uint32_t processId, const wchar_t* name)
{
    std::uint64_t processMask = 0, systemMask = 0;
    COsHandle query(m_os, m_os.OpenProcess(kProcessQueryInformation, processId));
    if (!query)
        return;
    m_os.GetProcessAffinityMask(query.get(), processMask, systemMask);
    if (processMask == 0 || processMask != systemMask)
        return;
    COsHandle set(m_os, m_os.OpenProcess(kProcessQueryInformation | kProcessSetInformation, processId));
    if (!set)
        return;
    LogPrint(m_LogTarget, L"\n Applying NUMA fix for process [%d] %ls to %08X%08X", static_cast<int>(processId), name,
             High(processMask), Low(processMask));
    m_os.SetProcessAffinityMask(set.get(), processMask);
}

bool CThreadPrioritizer::ThreadPass(OsHandle snapshot, RunState& state)
{
    ThreadEntry entry;
    if (!m_os.FirstThread(snapshot, entry)) {
        LogLastError(m_LogTarget, L"Thread32First");
        return false;
    }
    state.history.BeginPass();
    // Each thread is read at its own moment: so is the time it is set against.
    state.passTime = 0;
    state.sampledUnopened = false;
    state.busyKeyed = false;
    do {
        std::uint32_t group = 0;
        if (!state.IsEligible(entry.th32OwnerProcessID, group))
            continue;
        COsHandle thread(m_os, m_os.OpenThread(kThreadAccess, entry.th32ThreadID));
        if (!thread)
            continue;
        ThreadTimes times;
        // Without a reading there is nothing to compare next time: the thread
        // stays unsampled in this cycle.
        if (m_os.GetThreadTimes(thread.get(), times)) {
            const std::size_t before = state.usage.size();
            SampleThread(entry.th32ThreadID, entry.th32OwnerProcessID, group, times, state);
            state.groups[group].sampled += static_cast<std::uint32_t>(state.usage.size() - before);
        }
    } while (m_os.NextThread(snapshot, entry));

    state.history.EndPass();
    return true;
}

// Read, never set: a set-and-restore would move the thread for a moment and
// lose a change its program made in between.
GroupAffinity CThreadPrioritizer::QueryThreadAffinity(OsHandle thread)
{
    return ReadThreadAffinity(m_os, thread, SeveralGroups());
}

bool CThreadPrioritizer::SetThreadAffinity(OsHandle thread, const GroupAffinity& affinity)
{
    return WriteThreadAffinity(m_os, thread, affinity, SeveralGroups());
}

std::wstring CThreadPrioritizer::AffinityText(const GroupAffinity& affinity) const
{
    if (SeveralGroups())
        return GroupMaskText(affinity);
    wchar_t text[20];
    std::swprintf(text, std::size(text), L"%08X%08X", High(affinity.mask), Low(affinity.mask));
    return text;
}

std::vector<GroupAffinity> CThreadPrioritizer::MainSelection() const
{
    if (!m_PrioritizedGroups.empty())
        return m_PrioritizedGroups;
    return {{m_PrioritizedAffinity, 0}};
}

bool CThreadPrioritizer::CandidateAffinity(std::uint32_t threadId, GroupAffinity& affinity)
{
    // The rights a pin needs: a thread opened only to read would pass here
    // and fail at its pin.
    COsHandle thread(m_os, m_os.OpenThread(kThreadAccess, threadId));
    affinity = thread ? QueryThreadAffinity(thread.get()) : GroupAffinity{};
    return static_cast<bool>(thread);
}

bool CThreadPrioritizer::HasOwnMask(const PinnedThread& sampled, const GroupAffinity& current, RunState& state)
{
    const std::uint64_t mask = current.mask;
    // A mask that cannot be read is taken as no choice of its program.
    if (mask == 0)
        return false;
    if (const auto managed = m_ManagedIdentity.find(sampled.threadId); managed != m_ManagedIdentity.end()) {
        const PinnedThread& known = managed->second;
        if (known.processId == sampled.processId && known.creationTime == sampled.creationTime) {
            if (current == GroupAffinity{known.givenMask, known.givenGroup})
                return false;
            LogPrint(m_LogTarget,
                     L"\n TID %04x of process %u was given mask %ls by its program; no longer managed, not changed",
                     sampled.threadId, sampled.processId, AffinityText(current).c_str());
            Forget(sampled.threadId);
        }
    }
    // No process mask is wider than the thread's group: the common case
    // costs no further call.
    const std::uint64_t active =
        current.group < m_SystemInfo.groupMasks.size() ? m_SystemInfo.groupMasks[current.group] : 0;
    if (mask == active)
        return false;
    if (!state.processMaskRead || state.maskProcess != sampled.processId) {
        state.maskProcess = sampled.processId;
        state.processMaskRead = true;
        std::uint64_t processMask = 0, systemMask = 0;
        COsHandle process(m_os, m_os.OpenProcess(kProcessQueryInformation, sampled.processId));
        if (process)
            m_os.GetProcessAffinityMask(process.get(), processMask, systemMask);
        state.processMask = processMask;
    }
    // Unknown (also for a process with threads in several groups): a thread
    // narrower than its group counts as placed.
    return mask != (state.processMask != 0 ? state.processMask : active);
}

// The busiest threads of one group, usage[begin, end): up to `count` picks
// that are given the group's mask.
void CThreadPrioritizer::RankGroup(RunState& state, std::size_t begin, std::size_t end, std::uint32_t count,
                                   std::uint32_t group)
{
    const std::size_t firstPick = state.picks.size();
    // Highest usage first, the higher id first among equals. Only the head
    // of the ranking is ever needed: `count` entries, and more only when
    // threads left for their own masks give their places to the next.
    const auto first = state.usage.begin() + static_cast<std::ptrdiff_t>(begin);
    const std::size_t size = end - begin;
    std::size_t sorted = 0;
    // While busyKeyed: [sorted, tied) hold the usages of threads that tie
    // with the last one ranked and are not ranked yet; from `tied` on, busy
    // times, every one of a lower usage.
    std::size_t tied = 0;
    // One comparison of 64 bits: no branch to mispredict among the many
    // threads that are not near the head.
    const auto key = [](const RunState::Usage& u) { return std::uint64_t{u.usage} << 32 | u.threadId; };
    const auto busiest = [&](const RunState::Usage& a, const RunState::Usage& b) { return key(a) > key(b); };
    const auto at = [&](std::size_t i) { return first + static_cast<std::ptrdiff_t>(i); };
    const auto sortThrough = [&](std::size_t wanted) {
        wanted = std::min(wanted, size);
        if (wanted <= sorted)
            return;
        if (tied > sorted) {
            const std::size_t through = std::min(wanted, tied);
            std::partial_sort(at(sorted), at(through), at(tied), busiest);
            sorted = through;
            if (sorted == wanted)
                return;
        }
        const std::uint64_t behind = SortHead(at(sorted), at(wanted), at(size), key);
        if (state.busyKeyed) {
            // Ranked by busy time: the head's usages are worked out and it is
            // ranked again by usage (ties by id). When every thread of the
            // last one's usage has its busy time too, their order by id is
            // already right; otherwise the threads of that usage behind the
            // head join it first.
            const std::uint32_t lastBusy = at(wanted)[-1].usage;
            const std::uint32_t lowest = UsageOf(lastBusy, state.elapsed);
            bool unevenTies = false;
            for (auto it = at(sorted); it != at(wanted); ++it) {
                const std::uint32_t usage = UsageOf(it->usage, state.elapsed);
                unevenTies |= usage == lowest && it->usage != lastBusy;
                it->usage = usage;
            }
            auto through = at(wanted);
            if (lowest != 0) {
                const std::uint64_t least = LeastBusyTimeFor(lowest, state.elapsed);
                const auto tiesUnevenly = [&](const RunState::Usage& u) {
                    return u.usage >= least && u.usage != lastBusy;
                };
                // The largest busy time left behind says whether any thread
                // behind ties unevenly, unless it is the last one's own.
                const std::uint32_t behindBusy = High(behind);
                if (!unevenTies && behindBusy >= least)
                    unevenTies = behindBusy != lastBusy || std::any_of(through, at(size), tiesUnevenly);
                if (unevenTies) {
                    through = std::partition(through, at(size),
                                             [&](const RunState::Usage& u) { return u.usage >= least; });
                    for (auto it = at(wanted); it != through; ++it)
                        it->usage = lowest;
                }
            }
            if (unevenTies)
                std::partial_sort(at(sorted), at(wanted), through, busiest);
            else
                std::sort(at(sorted), at(wanted), busiest);
            tied = static_cast<std::size_t>(through - first);
        }
        sorted = wanted;
    };
    sortThrough(count);
    // Masks are read only here, for the threads that rank for a pin.
    for (std::size_t i = 0, picked = 0; picked < count; ++i) {
        if (i == sorted)
            sortThrough(sorted + count);
        if (i == sorted || first[static_cast<std::ptrdiff_t>(i)].usage == 0)
            break;
        PinnedThread thread = state.history.PinnedAt(first[static_cast<std::ptrdiff_t>(i)].place);
        GroupAffinity current;
        // Sampled without being opened, it is not sampled again until it
        // ends; sampled by opening it, it ended since, and goes on as a pin
        // that fails.
        if (!CandidateAffinity(thread.threadId, current) && state.sampledUnopened) {
            state.AddUnopenable(thread);
            continue;
        }
        if (HasOwnMask(thread, current, state) && !m_bOverrideThreadMasks) {
            state.leftAlone.push_back({thread.threadId, thread.processId, current});
            continue;
        }
        // The masks are written into the pick where it lies: a copy of the
        // thread after writes of parts of it would wait for them.
        RunState::Pick& pick = state.picks.emplace_back(thread, current, GroupAffinity{state.groups[group].mask, 0},
                                                        group, true);
        pick.thread.earlierMask = current.mask;
        pick.thread.earlierGroup = current.group;
        ++picked;
    }
    state.ranked.push_back({begin, begin + sorted});
    if (SeveralGroups())
        AssignProcessorGroups(state, firstPick, group);
}

void CThreadPrioritizer::AssignProcessorGroups(RunState& state, std::size_t firstPick, std::uint32_t group)
{
    const RunState::Group& from = state.groups[group];
    std::vector<GroupAffinity> selection;
    if (from.mask != 0)
        selection.push_back({from.mask, 0});
    selection.insert(selection.end(), from.elsewhere.begin(), from.elsewhere.end());
    const std::size_t picks = state.picks.size() - firstPick;
    if (selection.empty() || picks == 0)
        return;
    // Room in each part: its share of the picks, rounded up, so that the
    // parts hold them all.
    const std::uint32_t processors = ProcessorCount(selection);
    std::vector<std::size_t> room;
    for (const GroupAffinity& part : selection)
        room.push_back((picks * static_cast<std::size_t>(std::popcount(part.mask)) + processors - 1) / processors);
    std::vector<bool> placed(picks, false);
    // A thread stays in its group while that has room: no move across groups
    // (and their caches and memory) that the selection does not need.
    for (std::size_t i = 0; i < picks; ++i) {
        RunState::Pick& pick = state.picks[firstPick + i];
        for (std::size_t p = 0; p < selection.size(); ++p) {
            if (selection[p].group == pick.current.group && room[p] > 0) {
                pick.given = selection[p];
                --room[p];
                placed[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < picks; ++i) {
        if (placed[i])
            continue;
        const auto most = std::max_element(room.begin(), room.end());
        const auto p = static_cast<std::size_t>(most - room.begin());
        state.picks[firstPick + i].given = selection[p];
        --room[p];
    }
}

// Usage in the order of the groups, each group's threads together, and the
// mask each group's threads get this cycle.
void CThreadPrioritizer::GroupUsage(RunState& state)
{
    std::vector<RunState::Group>& groups = state.groups;
    std::vector<std::size_t> next(groups.size(), 0);
    for (std::size_t g = 1; g < groups.size(); ++g)
        next[g] = next[g - 1] + groups[g - 1].sampled;
    state.grouped.resize(state.usage.size());
    for (const RunState::Usage& usage : state.usage)
        state.grouped[next[usage.group]++] = usage;
    state.usage.swap(state.grouped);

    for (std::size_t g = 0; g < m_Profiles.size(); ++g)
        groups[g].mask = m_Profiles[g].prioritizedAffinity;
    groups.back().mask = m_PrioritizedAffinity;
    KeepOthersOff(state);
}

// While a process of a profile that keeps others off runs, the threads
// pinned for the main settings and the other profiles are kept off its
// processors, unless that would leave them none.
void CThreadPrioritizer::KeepOthersOff(RunState& state)
{
    std::vector<RunState::Group>& groups = state.groups;
    std::vector<std::wstring> keeping, refused;
    for (std::size_t k = 0; k < m_Profiles.size(); ++k) {
        const ProfileSettings& profile = m_Profiles[k];
        if (!profile.keepOthersOff || groups[k].processes == 0)
            continue;
        keeping.push_back(profile.name);
        if (std::find(state.keepingOthersOff.begin(), state.keepingOthersOff.end(), profile.name) ==
            state.keepingOthersOff.end())
            LogPrint(m_LogTarget, L"\n Profile %ls runs: threads pinned for others are kept off %08X%08X",
                     profile.name.c_str(), High(profile.prioritizedAffinity), Low(profile.prioritizedAffinity));
    }
    for (const std::wstring& name : state.keepingOthersOff)
        if (std::find(keeping.begin(), keeping.end(), name) == keeping.end())
            LogPrint(m_LogTarget, L"\n Profile %ls no longer runs: threads pinned for others may use its processors again",
                     name.c_str());
    state.keepingOthersOff.swap(keeping);

    // Only groups with threads to pin: one without has nothing to keep off.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].sampled == 0)
            continue;
        std::uint64_t off = 0;
        for (std::size_t k = 0; k < m_Profiles.size(); ++k)
            if (k != g && m_Profiles[k].keepOthersOff && groups[k].processes != 0)
                off |= m_Profiles[k].prioritizedAffinity;
        const std::uint64_t narrowed = groups[g].mask & ~off;
        if ((groups[g].mask & off) == 0)
            continue;
        if (narrowed != 0 || !groups[g].elsewhere.empty()) {
            groups[g].mask = narrowed;
            continue;
        }
        const std::wstring name = g < m_Profiles.size() ? m_Profiles[g].name : std::wstring();
        refused.push_back(name);
        if (std::find(state.keepOffRefused.begin(), state.keepOffRefused.end(), name) == state.keepOffRefused.end())
            LogPrint(m_LogTarget,
                     L"\n ! WARNING: Keeping others off the processors of running profiles would leave %ls%ls no "
                     L"processor; its mask %08X%08X is used as it is",
                     name.empty() ? L"the main settings" : L"profile ", name.c_str(), High(groups[g].mask),
                     Low(groups[g].mask));
    }
    state.keepOffRefused.swap(refused);
}

void CThreadPrioritizer::SelectAndAssign(RunState& state)
{
    state.selected.clear();
    state.picks.clear();
    state.leftAlone.clear();
    state.ranked.clear();
    // Without profiles the one group is every sampled thread, in the order
    // sampled.
    state.groups.back().elsewhere.clear();
    if (SeveralGroups())
        for (const GroupAffinity& part : m_PrioritizedGroups)
            if (part.group != 0)
                state.groups.back().elsewhere.push_back(part);
    if (m_Profiles.empty())
        state.groups.back().mask = m_PrioritizedAffinity;
    else
        GroupUsage(state);
    for (std::size_t g = 0, begin = 0; g < state.groups.size(); ++g) {
        const std::uint32_t count = g < m_Profiles.size() ? m_Profiles[g].threadCount : m_ThreadCount;
        RankGroup(state, begin, begin + state.groups[g].sampled, count, static_cast<std::uint32_t>(g));
        begin += state.groups[g].sampled;
    }
    TellLeftAlone(state);
    std::sort(state.picks.begin(), state.picks.end(), [](const RunState::Pick& a, const RunState::Pick& b) {
        return a.thread.threadId < b.thread.threadId;
    });
    for (const RunState::Pick& pick : state.picks)
        state.selected.push_back(pick.thread.threadId);

    state.released.clear();
    std::set_difference(m_ManagedThreads.begin(), m_ManagedThreads.end(), state.selected.begin(),
                        state.selected.end(), std::back_inserter(state.released));
    for (std::uint32_t threadId : state.released) {
        Release(threadId, ReleaseKind::Cycle);
        Forget(threadId);
    }

    // What a managed thread had before its first pin stays what it had; a
    // new one's is the mask just read.
    state.pinned.clear();
    for (RunState::Pick& pick : state.picks) {
        if (const auto managed = m_ManagedIdentity.find(pick.thread.threadId); managed != m_ManagedIdentity.end()) {
            pick.sampledIsKnown = managed->second.processId == pick.thread.processId &&
                                  managed->second.creationTime == pick.thread.creationTime;
            pick.thread = managed->second;
        }
        // Copied before the given mask is written into both: a copy after
        // the writes would wait for them.
        PinnedThread& pinned = state.pinned.emplace_back(pick.thread);
        pinned.givenMask = pick.thread.givenMask = pick.given.mask;
        pinned.givenGroup = pick.thread.givenGroup = pick.given.group;
    }
    // Recorded before the first pin: a crash from here on can be undone.
    // Most cycles pin the same threads again: nothing to write then.
    Journal(state.pinned);
    for (const RunState::Pick& pick : state.picks) {
        const PinnedThread& known = pick.thread;
        // A thread that carries the mask already needs no write, when the
        // mask read is that thread's own.
        if (pick.current == pick.given && pick.sampledIsKnown) {
            Manage(known);
            continue;
        }
        bool set = false;
        {
            // A managed thread must still be the one pinned; a new one the one
            // just sampled.
            COsHandle thread(m_os, m_os.OpenThread(kThreadAccess, known.threadId));
            if (!thread)
                continue;
            if (!IsSameThread(thread.get(), known)) {
                Forget(known.threadId);
                continue;
            }
            set = SetThreadAffinity(thread.get(), pick.given);
        }
        if (set)
            Manage(known);
    }
    for (const RunState::Pick& pick : state.picks)
        if (m_ManagedThreads.contains(pick.thread.threadId))
            ++state.groups[pick.group].managed;

    state.lastCycleEnd = m_os.GetSystemTimeAsFileTime();
}

// Once for each thread that would have been pinned, not every cycle.
void CThreadPrioritizer::TellLeftAlone(RunState& state)
{
    std::vector<std::uint32_t> now;
    for (const RunState::LeftAlone& left : state.leftAlone) {
        now.push_back(left.threadId);
        if (!std::binary_search(state.leftBefore.begin(), state.leftBefore.end(), left.threadId))
            LogPrint(m_LogTarget, L"\n TID %04x of process %u keeps the mask %ls its program gave it; not pinned",
                     left.threadId, left.processId, AffinityText(left.affinity).c_str());
    }
    std::sort(now.begin(), now.end());
    state.leftBefore = std::move(now);
}

// Filled in place: the pinned list and its names keep their storage from
// one cycle to the next.
template <typename ForEachName>
void CThreadPrioritizer::PublishStatus(const RunState& state, ForEachName forEachName)
{
    EngineStatus& status = m_Status;
    ++status.cycles;
    status.lastCycleTime = m_bEnableDLM ? state.lastCycleEnd : m_os.GetSystemTimeAsFileTime();
    status.threadsSampled = static_cast<std::uint32_t>(state.usage.size());
    status.leftAloneOwnMask = m_bEnableDLM ? static_cast<std::uint32_t>(state.leftAlone.size()) : 0;
    status.processCount = static_cast<std::uint32_t>(state.processIds.size());
    std::size_t pinned = 0;
    status.released.clear();
    if (m_bEnableDLM) {
        for (const RunState::Ranked& ranked : state.ranked) {
            for (std::size_t i = ranked.begin; i < ranked.end && state.usage[i].usage != 0; ++i) {
                const RunState::Usage& usage = state.usage[i];
                if (!m_ManagedThreads.contains(usage.threadId))
                    continue;
                if (pinned == status.pinned.size())
                    status.pinned.emplace_back();
                PinnedThreadStatus& thread = status.pinned[pinned++];
                thread.processId = state.history.PinnedAt(usage.place).processId;
                thread.threadId = usage.threadId;
                thread.usage = usage.usage;
                thread.processName.clear();
                if (usage.group < m_Profiles.size())
                    thread.profile.assign(m_Profiles[usage.group].name);
                else
                    thread.profile.clear();
                const PinnedThread& known = m_ManagedIdentity.at(usage.threadId);
                thread.given = {known.givenMask, known.givenGroup};
            }
        }
        status.released = state.released;
    }
    status.pinned.resize(pinned);
    status.pinnedTotal = static_cast<std::uint32_t>(pinned);
    // Ranked group by group: most used first over all of them.
    if (state.ranked.size() > 1)
        std::stable_sort(status.pinned.begin(), status.pinned.end(),
                         [](const PinnedThreadStatus& a, const PinnedThreadStatus& b) {
                             return a.usage != b.usage ? a.usage > b.usage : a.threadId > b.threadId;
                         });
    if (pinned != 0) {
        forEachName([&](std::uint32_t processId, const wchar_t* name) {
            for (PinnedThreadStatus& thread : status.pinned)
                if (thread.processId == processId)
                    thread.processName.assign(name);
        });
    }
    status.profiles.resize(m_Profiles.size());
    for (std::size_t i = 0; i < m_Profiles.size(); ++i) {
        const RunState::Group& group = state.groups[i];
        ProfileStatus& profile = status.profiles[i];
        profile.name = m_Profiles[i].name;
        profile.processes = group.processes;
        profile.sampled = m_bEnableDLM ? group.sampled : 0;
        profile.pinned = m_bEnableDLM ? group.managed : 0;
        profile.mask = m_bEnableDLM ? group.mask : m_Profiles[i].prioritizedAffinity;
        profile.keepingOthersOff = m_bEnableDLM && m_Profiles[i].keepOthersOff && group.processes != 0;
    }
    m_StatusObserver(status);
}

bool CThreadPrioritizer::IsSameThread(OsHandle thread, const PinnedThread& known) const
{
    ThreadTimes times;
    const std::uint32_t processId = m_os.GetProcessIdOfThread(thread);
    if (processId == 0 || !m_os.GetThreadTimes(thread, times)) {
        LogPrint(m_LogTarget, L"\n TID %04x of process %u could not be checked to be the same thread; not changed",
                 known.threadId, known.processId);
        return false;
    }
    if (processId != known.processId) {
        LogPrint(m_LogTarget, L"\n TID %04x of process %u ended; the id now names a thread of process %u; not changed",
                 known.threadId, known.processId, processId);
        return false;
    }
    if (times.CreationTime != known.creationTime) {
        LogPrint(m_LogTarget, L"\n TID %04x of process %u ended; the id now names a newer thread; not changed",
                 known.threadId, known.processId);
        return false;
    }
    return true;
}

void CThreadPrioritizer::Release(std::uint32_t threadId, ReleaseKind kind)
{
    const PinnedThread& known = m_ManagedIdentity.at(threadId);
    COsHandle thread(m_os, m_os.OpenThread(kThreadAccess, threadId));
    if (!thread || !IsSameThread(thread.get(), known))
        return;
    // A mask its program set since is the newer choice: ours is not put back
    // over it. One that cannot be read is taken as still ours.
    if (const GroupAffinity current = QueryThreadAffinity(thread.get());
        current.mask != 0 && known.givenMask != 0 && current != GroupAffinity{known.givenMask, known.givenGroup}) {
        LogPrint(m_LogTarget, L"\n TID %04x of process %u carries mask %ls set by its program; not restored", threadId,
                 known.processId, AffinityText(current).c_str());
        return;
    }
    if (SetThreadAffinity(thread.get(), AffinityToGiveBack(known, m_SystemInfo.groupMasks)))
        return;
    if (kind == ReleaseKind::Cycle)
        LogPrint(m_LogTarget, L"\n ! WARNING: Could not restore affinity for TID %04x", threadId);
    else
        LogPrint(m_LogTarget, L"\n ! ERROR: Could not restore affinity for TID %04x", threadId);
}

void CThreadPrioritizer::Manage(const PinnedThread& thread)
{
    // Most cycles pin the threads that they pinned before: one lookup then.
    if (const auto [known, added] = m_ManagedIdentity.try_emplace(thread.threadId, thread); added)
        m_ManagedThreads.insert(thread.threadId);
    else
        known->second = thread;
}

void CThreadPrioritizer::Forget(std::uint32_t threadId)
{
    m_ManagedThreads.erase(threadId);
    m_ManagedIdentity.erase(threadId);
}

void CThreadPrioritizer::UnmanageAllThreads()
{
    LogPrint(m_LogTarget, L"\n Unmanaging all threads");
    for (std::uint32_t threadId : m_ManagedThreads)
        Release(threadId, ReleaseKind::All);
    m_ManagedThreads.clear();
    m_ManagedIdentity.clear();
    std::vector<PinnedThread> none;
    Journal(none);
}

void CThreadPrioritizer::Journal(std::vector<PinnedThread>& pinned)
{
    if (!m_pJournal)
        return;
    std::sort(pinned.begin(), pinned.end(),
              [](const PinnedThread& a, const PinnedThread& b) { return a.threadId < b.threadId; });
    if (pinned == m_Journaled)
        return;
    if (m_pJournal->Save(pinned)) {
        m_Journaled = pinned;
    } else if (!m_bJournalFailed) {
        m_bJournalFailed = true;
        LogPrint(m_LogTarget, L"\n ! WARNING: Could not record the pinned threads; if this service is killed they "
                              L"stay pinned until they end");
    }
}

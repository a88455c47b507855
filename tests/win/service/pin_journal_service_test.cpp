// The service and the journal of pinned threads on real threads of a
// workload process: what a killed run left pinned is undone before the first
// cycle, a broken journal does not stop the start, and an engine that breaks
// down releases what it pinned. Thread masks are read from the Linux side.
#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "engine/forwarding_engine_os.h"
#include "engine/win32/win32_engine_os.h"
#include "service/velmorin_service.h"
#include "tests/win/dialogs/settings_registry.h"
#include "tests/win/engine/workload_process.h"
#include "tests/win/service/failing_engine_os.h"
#include "tests/win/service/recording_sink.h"
#include "tests/win/support/trace_capture.h"
#include "tests/win/support/wait.h"

namespace {

using namespace std::chrono_literals;

// Named apart from the journal key because one test deletes the parent as well, to be free to make
// the journal key with another volatility.
constexpr const wchar_t* kJournalParentPath = L"SYSTEM\\CurrentControlSet\\Services\\velmosvc-test";
constexpr const wchar_t* kJournalPath = L"SYSTEM\\CurrentControlSet\\Services\\velmosvc-test\\PinJournal";
// Trace text that marks the end of the start's replay. The tests wait for it and then look for the
// lines the replay should have written before it.
constexpr const char* kBannerEnd = " Exclusion pattern: ";

// Binds the service to the test's own journal key and makes Start and Stop callable from a test,
// with no SCM involved. The service is handed `os` by reference, so a test that passes its own
// must declare it before the service and so destroy it after.
class CJournaledService : public CVelmorinService {
public:
    explicit CJournaledService(IEngineOs& os = GetWin32EngineOs()) : CVelmorinService(os, kJournalPath) {}
    void CallStart() { Start(0, nullptr); }
    void CallStop() { Stop(); }
};

// The journal key's access list as SDDL text; empty when it cannot be read.
std::wstring KeyDaclText()
{
    // READ_CONTROL is the right that reading the access list takes; no right to the key's values
    // is asked for.
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, READ_CONTROL, key.put()) != ERROR_SUCCESS)
        return {};
    // The first call has no buffer and serves to learn the size, so its result is not looked at.
    // If it fails for another reason, the size stays too small and the second, checked call turns
    // that into an empty text.
    DWORD size = 0;
    RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size);
    // The conversion allocates the text with LocalAlloc, so it goes into an owner of local memory
    // and is copied into the returned string before that owner frees it.
    UniqueLocalMemory text;
    if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor.data(), &size) != ERROR_SUCCESS ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION,
                                                              reinterpret_cast<LPWSTR*>(text.put()), nullptr))
        return {};
    return static_cast<const wchar_t*>(text.get());
}

// Windows ids of the threads of one process, in snapshot order. Empty when no snapshot can be
// taken or the process has no threads.
std::vector<DWORD> ThreadIdsOf(DWORD processId)
{
    std::vector<DWORD> ids;
    // A thread snapshot covers the whole system whatever process id is passed, hence the filter on
    // the owner below.
    UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    // Thread32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    if (snapshot && Thread32First(snapshot.get(), &entry)) {
        do {
            if (entry.th32OwnerProcessID == processId)
                ids.push_back(entry.th32ThreadID);
        } while (Thread32Next(snapshot.get(), &entry));
    }
    return ids;
}

// Each test begins with no settings, no journal key and a fresh workload process. Pinning is
// arranged through Windows thread ids but checked through the Linux tasks of the same process, so
// a wrong answer from the Windows side cannot hide a wrong mask.
class PinJournalServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_trace.Started()) << m_trace.StartError();
        DeleteSettingsKey();
        // Goes before any test body, as a journal left by an earlier test would be replayed by the
        // next service start.
        ASSERT_TRUE(m_journal.Remove());
        std::string error;
        ASSERT_TRUE(m_workload.Start(L"-busy 2 -idle 1", error)) << error;
        // The mask is turned into CPU list text once, so that it can be compared directly with
        // what UnixCpusAllowed returns for a task.
        m_full = CpuListOf(GetWin32EngineOs().GetSystemInfo().activeProcessorMask);
        // With one processor the full mask and the pinned mask are both 0x1, and a restored thread
        // could not be told from a pinned one.
        ASSERT_NE(m_full, CpuListOf(0x1)) << "needs a machine with more than one logical processor";
    }
    void TearDown() override
    {
        DeleteSettingsKey();
        m_journal.Remove();
    }

    // Workload tasks whose mask is the prioritized one, and whether every
    // other task has the full one.
    std::size_t PinnedTasks(bool& restFull)
    {
        std::size_t pinned = 0;
        // Set anew on each call, so a caller that polls gets the answer for the latest pass and
        // not a stale false.
        restFull = true;
        for (unsigned long task : m_workload.UnixTasks()) {
            const std::string cpus = UnixCpusAllowed(m_workload.UnixPid(), task);
            // "0" is the list for mask 0x1, the first processor alone. An empty text, where no
            // mask could be read, counts neither as pinned nor as a wrong mask, so a task that
            // ends during the pass does not spoil the result.
            if (cpus == "0")
                ++pinned;
            else if (!cpus.empty() && cpus != m_full)
                restFull = false;
        }
        return pinned;
    }
    // Both halves are needed: a count of zero alone would also accept a task left on some other
    // partial mask.
    bool NothingPinned()
    {
        bool restFull = false;
        return PinnedTasks(restFull) == 0 && restFull;
    }

    // Looks at what has been traced so far and does not wait. Call it after a WaitFor on a line
    // that comes later, or the result depends on timing.
    bool Traced(const std::string& line) { return m_trace.CountOf(line) > 0; }

    // As a killed run leaves it: every thread of the workload pinned to the
    // first processor. Returns their records.
    std::vector<PinnedThread> PinWorkload()
    {
        std::vector<PinnedThread> pinned;
        for (DWORD tid : ThreadIdsOf(m_workload.ProcessId())) {
            // The query right is for GetThreadTimes, the set right for the affinity change, which
            // needs both.
            UniqueKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION | THREAD_SET_INFORMATION, FALSE, tid));
            FILETIME creation, exit, kernel, user;
            EXPECT_TRUE(thread && GetThreadTimes(thread.get(), &creation, &exit, &kernel, &user)) << tid;
            // The call returns the previous mask, and zero means failure.
            EXPECT_NE(SetThreadAffinityMask(thread.get(), 0x1), 0u) << tid;
            // Windows reuses thread ids, so the creation time goes into the record to tell this
            // thread from a later one with the same id. The high half is widened before the shift,
            // since a 32-bit value cannot be shifted by 32: high 1 and low 2 give 0x100000002.
            pinned.push_back({m_workload.ProcessId(), tid,
                              (std::uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime});
        }
        return pinned;
    }

    // The journal's value as raw bytes, in a volatile key as the service
    // makes it; the older value name holds the older form.
    void StoreJournalBytes(const std::vector<std::uint8_t>& bytes, const wchar_t* name = L"PinnedThreadMasks")
    {
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    // Declared first, so it is in place before the other members and goes last. Services are
    // locals of the test bodies, so their reports find it installed from start to stop.
    CRecordingSink m_sink;
    CTraceCapture m_trace;
    // Opens the same key as CJournaledService, which lets a test prepare the journal before a
    // start and read what the service left in it.
    CRegistryPinJournal m_journal{kJournalPath};
    CWorkloadProcess m_workload;
    // CPU list text of an unpinned task, filled in by SetUp.
    std::string m_full;
};

} // namespace

TEST_F(PinJournalServiceTest, WhatAKilledRunLeftPinnedIsRestoredBeforeTheFirstCycle)
{
    // As a killed run leaves it: every thread of the workload pinned and
    // journaled, and one journaled thread that has ended since.
    std::vector<PinnedThread> journaled;
    // Done here and not through PinWorkload so that a thread that cannot be pinned ends the test
    // at once.
    for (DWORD tid : ThreadIdsOf(m_workload.ProcessId())) {
        UniqueKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION | THREAD_SET_INFORMATION, FALSE, tid));
        ASSERT_TRUE(thread) << tid;
        FILETIME creation, exit, kernel, user;
        ASSERT_TRUE(GetThreadTimes(thread.get(), &creation, &exit, &kernel, &user));
        ASSERT_NE(SetThreadAffinityMask(thread.get(), 0x1), 0u);
        journaled.push_back({m_workload.ProcessId(), tid,
                             (std::uint64_t{creation.dwHighDateTime} << 32) | creation.dwLowDateTime});
    }
    // A record whose thread does not exist: id 0x7FFFFFF0 is the 2147483632 of the skip line
    // expected below, and the creation time 1 is made up.
    journaled.push_back({m_workload.ProcessId(), 0x7FFFFFF0, 1});
    // In the form earlier versions wrote: threads without masks.
    StoreJournalBytes(EncodePinJournal(journaled, PinJournalForm::Threads), L"PinnedThreads");
    bool restFull = false;
    // Shows that the pinning is visible from the Linux side before the service starts; otherwise
    // the later check that nothing is pinned would prove nothing. The invented record has no task,
    // hence one less than the journal holds.
    ASSERT_EQ(PinnedTasks(restFull), journaled.size() - 1);

    CJournaledService service;
    service.CallStart();
    // The total counts the ended thread too: with three live threads the journal has four records
    // and the line reads "Restored 3 of 4".
    const std::string restored = " Restored " + std::to_string(journaled.size() - 1) + " of " +
                                 std::to_string(journaled.size()) +
                                 " threads left pinned by an earlier run to the masks they had before";
    ASSERT_TRUE(m_trace.WaitFor(kBannerEnd, 20s));
    EXPECT_TRUE(Traced(restored));
    EXPECT_TRUE(Traced(" Journaled thread 2147483632 of process " + std::to_string(m_workload.ProcessId()) +
                       " no longer exists, skipped"));
    // Before the engine's first line.
    const std::vector<std::string> lines = m_trace.Lines();
    // If the restored line is missing, find yields end(), which is less than no other position, so
    // the check fails then too.
    EXPECT_LT(std::find(lines.begin(), lines.end(), restored),
              std::find(lines.begin(), lines.end(), " Refresh rate is 500 ms"));
    EXPECT_TRUE(NothingPinned());
    std::wstring problem;
    // An empty list together with an empty problem text means the replay emptied the journal and
    // left it readable. The problem text is checked as well because a skipped journal also yields
    // no threads.
    EXPECT_TRUE(m_journal.Load(problem).empty());
    EXPECT_EQ(problem, L"");
    service.CallStop();
}

// Starts the service on values that cannot be a journal. Each must produce its own trace line,
// must not keep the service from starting, and must be gone afterwards.
TEST_F(PinJournalServiceTest, BrokenJournalIsSkippedWithALineAndTheServiceStarts)
{
    struct Case {
        DWORD type;
        std::vector<BYTE> data;
        const char* line;
    };
    // The numbers in the lines are the registry's type codes, 1 for REG_SZ and 4 for REG_DWORD.
    // Five bytes are less than one record, so the binary case reports all five as left over.
    const Case cases[] = {
        {REG_SZ, {'x', 0, 0, 0}, "Journal of pinned threads: value of type 1, not binary, skipped"},
        {REG_BINARY, {1, 2, 3, 4, 5}, "Journal of pinned threads: 5 bytes after the last whole record, skipped"},
        {REG_DWORD, {1, 0, 0, 0}, "Journal of pinned threads: value of type 4, not binary, skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE,
                                  nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"PinnedThreads", 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
        // The trace keeps the banners of earlier rounds. In the second round one is already there,
        // so the wait must be for the second, or it would end before this service has started.
        const std::size_t banners = m_trace.CountOf(kBannerEnd);
        CJournaledService service;
        service.CallStart();
        EXPECT_TRUE(m_trace.WaitFor(kBannerEnd, 20s, banners + 1));
        EXPECT_TRUE(Traced(c.line));
        service.CallStop();
        std::wstring problem;
        EXPECT_TRUE(m_journal.Load(problem).empty());
        EXPECT_EQ(problem, L""); // emptied, as a binary value
        // Takes the value and its key away, so the next case is not affected by what this service
        // wrote.
        ASSERT_TRUE(m_journal.Remove());
    }
}

// Lets a real engine pin two threads, then makes its snapshots fail. The cleanup must happen on
// the engine's way out, without a stop request, while the service itself stays in the running
// state.
TEST_F(PinJournalServiceTest, EngineThatBreaksDownReleasesWhatItPinnedAndTheServiceStopsCleanly)
{
    SetDwordValue(L"EnableDLM", 1);
    SetDwordValue(L"ThreadCount", 2);
    SetDwordValue(L"RefreshRate", 100);
    // Has to be the first processor alone, since PinnedTasks recognises a pinned task by the list
    // "0".
    SetQwordValue(L"PriotizedAffinity", 0x1);
    SetStringValue(L"Inclusions", L"workload.exe");
    // Declared before the service, which refers to it, so it is destroyed after the service.
    CFailingSnapshotOs os;
    CJournaledService service(os);
    service.CallStart();

    bool restFull = false;
    // The failure is switched on after two pinned tasks are seen. Set earlier, the engine could
    // break down with nothing to release.
    ASSERT_TRUE(WaitUntil(30000, [&] { return PinnedTasks(restFull) == 2; }));
    std::wstring problem;
    EXPECT_EQ(m_journal.Load(problem).size(), 2u); // recorded while pinned
    os.failThreadSnapshots = true;
    // The worker's last line: once it is there, the masks and the journal are no longer being
    // changed and can be checked without polling.
    ASSERT_TRUE(m_trace.WaitFor("Service Worker Thread ending", 20s));
    EXPECT_TRUE(Traced(" Releasing 2 threads: the run ended on a failure"));
    EXPECT_TRUE(NothingPinned());
    EXPECT_TRUE(m_journal.Load(problem).empty());

    // The engine has returned; the service still runs until it is stopped,
    // and then stops at once.
    EXPECT_EQ(m_sink.Statuses().back().state, static_cast<DWORD>(SERVICE_RUNNING));
    service.CallStop();
    const std::vector<RecordedStatus> reports = m_sink.Statuses();
    // Start pending, running, stop pending, stopped. A fifth report would mean the breakdown
    // itself had changed the service's status.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2].state, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(reports[3].state, static_cast<DWORD>(SERVICE_STOPPED));
}

TEST_F(PinJournalServiceTest, JournalKeyIsForSystemAndAdministratorsOnly)
{
    // Saving an empty list is enough to have the key made, so the access list can be read without
    // any thread being pinned.
    ASSERT_TRUE(m_journal.Save({}));
    // P shuts out entries inherited from the parent key. The two that remain give full key access
    // to the local system (SY) and the built-in administrators (BA), and OICI passes them on to
    // whatever is made below.
    EXPECT_EQ(KeyDaclText(), L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
}

// Both journals contain valid records of threads that really are pinned, so a replay that used the
// good part before noticing the fault would show up as restored tasks.
TEST_F(PinJournalServiceTest, JournalNotOfItsFormIsSkippedWholeAndRestoresNothing)
{
    const std::vector<PinnedThread> pinned = PinWorkload();
    const std::vector<std::uint8_t> records = EncodePinJournal(pinned);
    std::vector<std::uint8_t> oversized;
    // Appends whole sets of records until the size passes the limit, so there is no remainder and
    // the size is the one thing wrong. With four threads, 16384 sets are exactly 65536 records,
    // which is still allowed; one more set gives 65540.
    while (oversized.size() <= kMaxJournaledThreads * PinRecordSize(PinJournalForm::ThreadsAndMasks))
        oversized.insert(oversized.end(), records.begin(), records.end());
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string line;
    };
    std::vector<std::uint8_t> trailing = records;
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});
    const Case cases[] = {
        // Whole records of threads that are pinned, and five bytes more.
        {trailing, "Journal of pinned threads: 5 bytes after the last whole record, skipped"},
        {oversized, "Journal of pinned threads: value of " + std::to_string(oversized.size()) +
                        " bytes, more than the 65536 threads a journal holds, skipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StoreJournalBytes(c.bytes);
        const std::size_t banners = m_trace.CountOf(kBannerEnd);
        CJournaledService service;
        service.CallStart();
        ASSERT_TRUE(m_trace.WaitFor(kBannerEnd, 20s, banners + 1));
        EXPECT_TRUE(Traced(c.line));
        bool restFull = false;
        // The next round relies on this as well: the threads are pinned once, before the loop, and
        // must still be pinned when the second journal is tried.
        EXPECT_EQ(PinnedTasks(restFull), pinned.size()) << "nothing of a skipped journal is restored";
        service.CallStop();
        std::wstring problem;
        EXPECT_TRUE(m_journal.Load(problem).empty());
        EXPECT_EQ(problem, L"");
    }
}

// A snapshot failure injected through the interface must reach the replay. If the replay called
// Windows directly, it would restore the threads and the warning would not appear.
TEST_F(PinJournalServiceTest, ReplayGoesThroughTheEnginesOsInterface)
{
    const std::vector<PinnedThread> pinned = PinWorkload();
    ASSERT_TRUE(m_journal.Save(pinned));
    CFailingSnapshotOs os;
    // Set before the start, so the replay itself already meets the failure.
    os.failThreadSnapshots = true;
    CJournaledService service(os);
    service.CallStart();
    const std::string noSnapshot = " ! WARNING: No thread snapshot: " + std::to_string(pinned.size()) +
                                   " journaled threads could not be restored";
    ASSERT_TRUE(m_trace.WaitFor(noSnapshot, 20s));
    ASSERT_TRUE(m_trace.WaitFor(kBannerEnd, 20s));
    bool restFull = false;
    EXPECT_EQ(PinnedTasks(restFull), pinned.size());
    // Kept whole for the next start.
    std::wstring problem;
    std::vector<PinnedThread> kept = m_journal.Load(problem);
    // Both lists are sorted by thread id, so the comparison is about the records and not about the
    // order they are kept in.
    std::sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.threadId < b.threadId; });
    std::vector<PinnedThread> expected = pinned;
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.threadId < b.threadId; });
    EXPECT_EQ(kept, expected);
    service.CallStop();
}

namespace {

// The Win32 interface with the first affinity change held until the
// service's stop event is set: a replay caught in the middle.
class CHeldReplayOs final : public CForwardingEngineOs {
public:
    // A manual-reset event that starts unset: once the replay has reached the first affinity
    // change it stays set, even if the test begins to wait later.
    CHeldReplayOs() : CForwardingEngineOs(GetWin32EngineOs()), m_underWay(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    HANDLE UnderWay() const { return m_underWay.get(); }
    // Filled in after construction, because the event belongs to the service and the service needs
    // this object first. Atomic, as the test's thread writes it and the worker reads it.
    std::atomic<HANDLE> holdUntil{nullptr};

    std::uint64_t SetThreadAffinityMask(OsHandle thread, std::uint64_t mask) override
    {
        // exchange returns the old value, so the first call alone sees false and waits; later
        // calls go straight through.
        if (!m_held.exchange(true)) {
            SetEvent(m_underWay.get());
            // The limit of 60 seconds keeps the worker from hanging for good if the stop event is
            // not set.
            WaitForSingleObject(holdUntil.load(), 60000);
        }
        // The held call is still carried out after the wait, which is why exactly one thread
        // counts as restored.
        return CForwardingEngineOs::SetThreadAffinityMask(thread, mask);
    }

private:
    UniqueKernelHandle m_underWay;
    std::atomic<bool> m_held{false};
};

} // namespace

TEST_F(PinJournalServiceTest, StopDuringTheReplayKeepsWhatItDidNotReachForTheNextStart)
{
    const std::vector<PinnedThread> pinned = PinWorkload();
    // With three or more threads, one is restored and at least two are left for the next start.
    ASSERT_GE(pinned.size(), 3u);
    ASSERT_TRUE(m_journal.Save(pinned));
    {
        // The block ends the first service and its interface before the second service is made.
        CHeldReplayOs os;
        CJournaledService service(os);
        os.holdUntil = service.StopEvent();
        service.CallStart();
        // Stopping before this point could come ahead of the replay, and the count of one restored
        // thread would not hold.
        ASSERT_EQ(WaitForSingleObject(os.UnderWay(), 30000), WAIT_OBJECT_0);
        // Returns once the worker has ended.
        service.CallStop();
        const std::string stopped = " Replay stopped by the service's stop: 1 of " + std::to_string(pinned.size()) +
                                    " threads left pinned by an earlier run restored, " +
                                    std::to_string(pinned.size() - 1) + " not reached";
        EXPECT_TRUE(m_trace.WaitFor(stopped, 20s));
        EXPECT_EQ(m_sink.Statuses().back().state, static_cast<DWORD>(SERVICE_STOPPED));
        bool restFull = false;
        EXPECT_EQ(PinnedTasks(restFull), pinned.size() - 1);
        std::wstring problem;
        // The restored thread has left the journal; the ones not reached are still in it.
        EXPECT_EQ(m_journal.Load(problem).size(), pinned.size() - 1);
    }
    // The next start restores the rest.
    CJournaledService service;
    service.CallStart();
    // With four threads pinned, the first run reports 1 of 4 restored and 3 not reached, and this
    // one "Restored 3 of 3".
    const std::string restored = " Restored " + std::to_string(pinned.size() - 1) + " of " +
                                 std::to_string(pinned.size() - 1) +
                                 " threads left pinned by an earlier run to the masks they had before";
    EXPECT_TRUE(m_trace.WaitFor(restored, 20s));
    EXPECT_TRUE(WaitUntil(20000, [&] { return NothingPinned(); }));
    service.CallStop();
}

TEST_F(PinJournalServiceTest, KeyThereBeforeGetsTheListAndOneThatOutlivesARebootIsRefused)
{
    struct Case {
        DWORD options;
        bool saved;
    };
    // The volatile key is gone after a reboot, so it may be taken over; the other kind would bring
    // back thread ids that no longer mean the same threads.
    const Case cases[] = {{REG_OPTION_VOLATILE, true}, {REG_OPTION_NON_VOLATILE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_TRUE(m_journal.Remove());
        // Its parent too: a key made volatile takes no other kind below it.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kJournalParentPath);
        // Made by someone else, with what its parent passes on.
        UniqueHKey made;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, nullptr, c.options, KEY_READ, nullptr,
                                  made.put(), nullptr),
                  ERROR_SUCCESS);
        made.reset();
        // An invented record: this test is about storing it, and no thread is touched.
        const std::vector<PinnedThread> one{{1, 2, 3}};
        EXPECT_EQ(m_journal.Save(one), c.saved);
        std::wstring problem;
        // A refused Save must also leave nothing that a later Load would return.
        EXPECT_EQ(m_journal.Load(problem), c.saved ? one : std::vector<PinnedThread>{});
        UniqueHKey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, KEY_READ, key.put()), ERROR_SUCCESS);
        // Starts at a value that is not the expected one, so the check on zero depends on the
        // query having written it.
        DWORD subkeys = 99;
        ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(subkeys, 0u) << "the question whether it is volatile leaves nothing behind";
        if (c.saved) {
            EXPECT_EQ(KeyDaclText(), L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
        }
        // The start's replay removes any key it finds: the engine makes its own.
        ReplayPinJournal(GetWin32EngineOs(), m_journal);
        // Succeeds in both rounds: the key that was refused above has been removed by the replay,
        // and Save makes a new one.
        EXPECT_TRUE(m_journal.Save(one));
        EXPECT_EQ(KeyDaclText(), L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
    }
}

// A thread pinned outside group 0 is recorded with the groups, under a name
// of its own that older versions do not read; the newest form written is
// the only one left, so that nothing is replayed twice.
TEST_F(PinJournalServiceTest, GroupsAreKeptOnlyWhenAThreadIsOutsideGroupZeroAndOneFormIsLeft)
{
    // The sixth field decides the form: 1 here, 0 in the record below, with the other trailing
    // fields alike.
    const std::vector<PinnedThread> groups{{1, 2, 3, 0xFF, 0x1, 1, 0}};
    const std::vector<PinnedThread> masks{{4, 5, 6, 0xFF, 0x1, 0, 0}};
    // Names of the values in the journal key, sorted for comparison; empty when the key cannot be
    // opened.
    const auto values = [] {
        std::vector<std::wstring> names;
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kJournalPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
            return names;
        wchar_t name[64];
        // The length is the buffer's capacity on the way in and the name's length on the way out,
        // so it is reset before each call. Otherwise a longer name after a shorter one would not
        // fit.
        for (DWORD i = 0, length = std::size(name);
             RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++i, length = std::size(name))
            names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    };
    std::wstring problem;
    ASSERT_TRUE(m_journal.Save(groups));
    EXPECT_EQ(values(), std::vector<std::wstring>{L"PinnedThreadGroups"});
    EXPECT_EQ(m_journal.Load(problem), groups);
    ASSERT_TRUE(m_journal.Save(masks));
    EXPECT_EQ(values(), std::vector<std::wstring>{L"PinnedThreadMasks"});
    EXPECT_EQ(m_journal.Load(problem), masks);
    // Goes back to the first form, so the removal of the other value is checked in both
    // directions.
    ASSERT_TRUE(m_journal.Save(groups));
    EXPECT_EQ(values(), std::vector<std::wstring>{L"PinnedThreadGroups"});
    EXPECT_EQ(problem, L"");
}

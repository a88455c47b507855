// The engine on the Win32 backend, on real threads of a workload process,
// checked from the Linux side where Wine puts thread affinities.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "common/win32/unique_handle.h"
#include "engine/thread_prioritizer.h"
#include "engine/win32/win32_engine_os.h"
#include "tests/win/engine/workload_process.h"
#include "tests/win/support/wait.h"
#include "tools/dbwin/dbwin_monitor.h"

namespace {

// Runs the engine on a thread of its own; the stop comes at the latest when
// the object goes. The stop event belongs to the caller and must outlive the
// engine, whose destructor signals it.
class CEngineRun {
public:
    CEngineRun(CThreadPrioritizer& engine, HANDLE hStop)
        : m_hStop(hStop), m_thread([this, &engine] { m_result = engine.Run(m_hStop); })
    {
    }
    ~CEngineRun() { Stop(); }
    bool Stop()
    {
        SetEvent(m_hStop);
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }

private:
    HANDLE m_hStop;
    bool m_result = false;
    std::thread m_thread;
};

std::string MaskText(std::uint64_t mask)
{
    char text[17];
    std::snprintf(text, sizeof(text), "%08X%08X", static_cast<unsigned>(mask >> 32), static_cast<unsigned>(mask));
    return text;
}

} // namespace

TEST(EngineOnWine, PinsTheBusiestThreadsAndRestoresThemAtTheStop)
{
    CWorkloadProcess workload;
    std::string error;
    ASSERT_TRUE(workload.Start(L"-busy 3 -idle 2", error)) << error;
    const std::vector<unsigned long> busy = workload.UnixTasks("busy");
    ASSERT_EQ(busy.size(), 3u);
    ASSERT_EQ(workload.UnixTasks("idle").size(), 2u);

    UniqueKernelHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CThreadPrioritizer engine(EngineSettings{
        .enableDLM = true, .refreshRate = 100, .threadCount = 2, .prioritizedAffinity = 0x1, .inclusions = L"workload.exe", .exclusions = L""});
    const std::string full = CpuListOf(engine.GetSystemInfo().activeProcessorMask);
    const std::string prioritized = CpuListOf(0x1);
    ASSERT_NE(full, prioritized) << "needs a machine with more than one logical processor";
    const unsigned long pid = workload.UnixPid();
    for (unsigned long task : workload.UnixTasks())
        ASSERT_EQ(UnixCpusAllowed(pid, task), full);

    // Exactly two threads on the prioritized mask, both busy ones, and every
    // other task of the process on the full mask.
    auto twoBusyThreadsPinned = [&] {
        std::size_t pinned = 0, pinnedBusy = 0;
        for (unsigned long task : workload.UnixTasks()) {
            const std::string cpus = UnixCpusAllowed(pid, task);
            if (cpus == prioritized)
                ++pinned;
            else if (cpus != full)
                return false;
        }
        for (unsigned long task : busy)
            pinnedBusy += UnixCpusAllowed(pid, task) == prioritized;
        return pinned == 2 && pinnedBusy == 2;
    };

    CEngineRun run(engine, hStop.get());
    const bool pinned = WaitUntil(30000, twoBusyThreadsPinned);
    EXPECT_TRUE(run.Stop());
    EXPECT_TRUE(pinned);
    EXPECT_TRUE(engine.GetManagedThreads().empty());
    for (unsigned long task : workload.UnixTasks())
        EXPECT_EQ(UnixCpusAllowed(pid, task), full) << "task " << task;
}

TEST(EngineOnWine, NumaDissociaterOnceForAProcessWithTheSystemMask)
{
    CWorkloadProcess wide, narrow;
    std::string error;
    ASSERT_TRUE(wide.Start(L"-busy 0 -idle 1", error)) << error;
    ASSERT_TRUE(narrow.Start(L"-busy 0 -idle 1 -mask 1", error)) << error;

    std::mutex lock;
    std::vector<std::string> texts;
    CDbwinMonitor monitor;
    std::wstring monitorError;
    ASSERT_TRUE(monitor.Start(
        [&](const DebugRecord& record) {
            if (record.pid == GetCurrentProcessId()) {
                std::lock_guard guard(lock);
                texts.push_back(record.text);
            }
        },
        monitorError));
    auto countLines = [&](const std::function<bool(const std::string&)>& match) {
        std::lock_guard guard(lock);
        return std::count_if(texts.begin(), texts.end(), match);
    };

    UniqueKernelHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CThreadPrioritizer engine(EngineSettings{
        .applyNumaFix = true, .refreshRate = 100, .threadCount = 1, .prioritizedAffinity = 0x1, .inclusions = L"workload.exe", .exclusions = L""});
    const std::uint64_t full = engine.GetSystemInfo().activeProcessorMask;
    {
        CEngineRun run(engine, hStop.get());
        const bool cycled = WaitUntil(30000, [&] {
            return countLines([](const std::string& t) { return t.ends_with(" processes are excluded"); }) >= 4;
        });
        EXPECT_TRUE(run.Stop());
        ASSERT_TRUE(cycled);
    }
    monitor.Stop();

    // The platform's formatter writes the banner exactly (line feeds removed).
    const SYSTEM_INFO info = [] {
        SYSTEM_INFO i = {};
        GetSystemInfo(&i);
        return i;
    }();
    {
        std::lock_guard guard(lock);
        ASSERT_GE(texts.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 8),
                  (std::vector<std::string>{" Refresh rate is 100 ms", " Managing up to 1 software threads simultaneously",
                                            " System has " + std::to_string(info.dwNumberOfProcessors) +
                                                " logical CPU cores and an active mask of " + MaskText(full),
                                            " Using prioritized affinity of 0000000000000001", " NUMA Fix is APPLIED",
                                            " Inclusion pattern: workload.exe", " Exclusion pattern: ", ""}));
    }
    const std::string applied = " Applying NUMA fix for process [" + std::to_string(wide.ProcessId()) +
                                "] workload.exe to " + MaskText(full);
    EXPECT_EQ(countLines([&](const std::string& t) { return t == applied; }), 1);
    const std::string narrowId = "[" + std::to_string(narrow.ProcessId()) + "]";
    EXPECT_EQ(countLines([&](const std::string& t) { return t.find(narrowId) != std::string::npos; }), 0);
    for (unsigned long task : narrow.UnixTasks())
        EXPECT_EQ(UnixCpusAllowed(narrow.UnixPid(), task), "0");
    for (unsigned long task : wide.UnixTasks())
        EXPECT_EQ(UnixCpusAllowed(wide.UnixPid(), task), CpuListOf(full));
}

// Wine has one processor group: the backend's group calls must name it and
// agree with the mask calls the engine makes there.
TEST(EngineOnWine, GroupAffinityCallsAgreeWithTheMaskCallsOnOneGroup)
{
    IEngineOs& os = GetWin32EngineOs();
    const EngineSystemInfo system = os.GetSystemInfo();
    ASSERT_EQ(system.groupMasks, std::vector<std::uint64_t>{system.activeProcessorMask});
    ASSERT_NE(system.activeProcessorMask, 0x1u) << "needs a machine with more than one logical processor";

    // A thread of its own, held until the checks are done.
    UniqueKernelHandle hDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueKernelHandle thread(CreateThread(
        nullptr, 0, [](void* done) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(done), INFINITE); },
        hDone.get(), 0, nullptr));
    ASSERT_TRUE(thread);
    const GroupAffinity before = os.GetThreadGroupAffinity(thread.get());
    EXPECT_EQ(before, (GroupAffinity{system.activeProcessorMask, 0}));
    EXPECT_EQ(os.SetThreadGroupAffinity(thread.get(), {0x1, 0}), before);
    EXPECT_EQ(os.GetThreadGroupAffinity(thread.get()), (GroupAffinity{0x1, 0}));
    EXPECT_EQ(os.GetThreadAffinityMask(thread.get()), 0x1u);
    // A group the machine lacks is refused, and the thread keeps its mask.
    EXPECT_EQ(os.SetThreadGroupAffinity(thread.get(), {0x1, 1}).mask, 0u);
    EXPECT_EQ(os.GetThreadGroupAffinity(thread.get()), (GroupAffinity{0x1, 0}));
    SetEvent(hDone.get());
    EXPECT_EQ(WaitForSingleObject(thread.get(), 30000), WAIT_OBJECT_0);
}

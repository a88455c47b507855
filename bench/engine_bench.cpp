// The engine's cost per cycle on a simulated machine, with and without its
// status handed out after each cycle, against the least work any engine of
// this design must do per cycle, and the name matcher's worst case.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/native/trace_sink.h"
#include "engine/pattern_match.h"
#include "engine/pin_journal.h"
#include "engine/sim/simulated_machine.h"
#include "engine/thread_prioritizer.h"

namespace {

constexpr std::uint32_t kRefreshRate = 500;
constexpr int kWarmUpCycles = 3;

// The service's journal without the registry: the records are encoded as
// they would be stored, whenever the pinned set changes.
class CMemoryJournal final : public IPinJournal {
public:
    bool Save(std::span<const PinnedThread> threads) override
    {
        m_bytes = EncodePinJournal(threads);
        return true;
    }

private:
    std::vector<std::uint8_t> m_bytes;
};

// All threads eligible; loads spread over 0..9999 with a fifth idle, so that
// the ranking has real work and the top 16 stay stable between cycles.
void Populate(CSimulatedMachine& sim, std::int64_t threads)
{
    const std::int64_t processes = threads <= 1000 ? 100 : 1000;
    std::uint32_t seed = 12345, threadId = 100000;
    for (std::int64_t p = 0; p < processes; ++p) {
        const auto processId = static_cast<std::uint32_t>(4 * (p + 1));
        sim.AddProcess(processId, L"process" + std::to_wstring(p) + L".exe");
        for (std::int64_t t = 0; t < threads / processes; ++t) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t load = (seed >> 8) % 5 == 0 ? 0 : (seed >> 12) % 10000;
            sim.AddThread(processId, threadId, load);
            threadId += 4;
        }
    }
}

// Each timed iteration is one wait and one cycle of the engine's own Run;
// with `publish`, the cycle's status is also copied out under a lock, as the
// service does for its status pipe.
void RunTimedCycles(benchmark::State& state, bool publish)
{
    SetTraceSinks({}, {});
    CSimulatedMachine sim(32);
    Populate(sim, state.range(0));
    CThreadPrioritizer engine(sim, EngineSettings{.enableDLM = true,
                                                  .refreshRate = kRefreshRate,
                                                  .threadCount = 16,
                                                  .prioritizedAffinity = 0xFFFF,
                                                  .inclusions = L"*",
                                                  .exclusions = L""});
    CMemoryJournal journal;
    engine.SetPinJournal(&journal);
    std::mutex boardLock;
    EngineStatus board;
    if (publish)
        engine.SetStatusObserver([&](const EngineStatus& status) {
            std::lock_guard lock(boardLock);
            board = status;
        });
    OsHandle stop = sim.CreateEventObject(true, false);
    int warmUp = kWarmUpCycles;
    sim.onWait = [&](OsHandle waited) {
        if (waited != stop || warmUp-- > 0)
            return;
        if (!state.KeepRunning())
            sim.SetEvent(stop);
    };
    if (!engine.Run(stop))
        state.SkipWithError("the run failed");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    sim.CloseHandle(stop);
    if (publish && board.pinned.empty())
        state.SkipWithError("no pinned thread was published");
}

void BM_Cycle(benchmark::State& state) { RunTimedCycles(state, false); }
void BM_CycleWithStatus(benchmark::State& state) { RunTimedCycles(state, true); }

// Walk the snapshot; per thread: open, the two affinity sets of the query,
// the times, one hash lookup that stores the reading, close; then the wait.
void BM_Floor(benchmark::State& state)
{
    CSimulatedMachine sim(32);
    Populate(sim, state.range(0));
    const std::uint64_t full = sim.GetSystemInfo().activeProcessorMask;
    OsHandle stop = sim.CreateEventObject(true, false);
    std::unordered_map<std::uint32_t, ThreadTimes> readings;
    auto cycle = [&] {
        OsHandle snapshot = sim.CreateSnapshot(kSnapProcess | kSnapThread);
        ProcessEntry process;
        if (sim.FirstProcess(snapshot, process))
            while (sim.NextProcess(snapshot, process)) {
            }
        ThreadEntry thread;
        if (sim.FirstThread(snapshot, thread)) {
            do {
                OsHandle handle = sim.OpenThread(kThreadQueryInformation | kThreadSetInformation, thread.th32ThreadID);
                if (!handle)
                    continue;
                if (const std::uint64_t previous = sim.SetThreadAffinityMask(handle, full))
                    sim.SetThreadAffinityMask(handle, previous);
                ThreadTimes times;
                sim.GetThreadTimes(handle, times);
                readings[thread.th32ThreadID] = times;
                sim.CloseHandle(handle);
            } while (sim.NextThread(snapshot, thread));
        }
        sim.CloseHandle(snapshot);
        sim.WaitForSingleObject(stop, kRefreshRate);
    };
    for (int i = 0; i < kWarmUpCycles; ++i)
        cycle();
    for (auto _ : state)
        cycle();
    benchmark::DoNotOptimize(readings.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    sim.CloseHandle(stop);
}

void BM_PatternWorstCase(benchmark::State& state)
{
    const std::wstring name(259, L'a');
    const std::wstring patterns = L"*a*a*a*a*a*a*a*a*b;*?*?*?*?*?*?;!*a*a*a*a*a*c";
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchPatternList(name, patterns));
}

} // namespace

BENCHMARK(BM_Cycle)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleWithStatus)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternWorstCase)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// The engine's cost per cycle on a simulated machine, with and without its
// status handed out after each cycle, on its two ways of sampling (one call
// for the whole system, or opening every thread of the tool-help snapshot),
// each against the least work that way must do per cycle; with a machine
// whose threads start and end between cycles; with per-program profiles;
// and the name matcher's worst case. Arguments: threads, then 1 for threads
// that start and end.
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

// A thread of the simulated machine and its process.
struct SimThread {
    std::uint32_t threadId, processId;
};

// All threads eligible; loads spread over 0..9999 with a fifth idle, so that
// the ranking has real work and the top 16 stay stable between cycles. On a
// machine of several processor groups the processes take turns. Gives back
// the threads made.
std::vector<SimThread> Populate(CSimulatedMachine& sim, std::int64_t threads, std::uint16_t groups = 1)
{
    const std::int64_t processes = threads <= 1000 ? 100 : 1000;
    std::vector<SimThread> made;
    std::uint32_t seed = 12345, threadId = 100000;
    for (std::int64_t p = 0; p < processes; ++p) {
        const auto processId = static_cast<std::uint32_t>(4 * (p + 1));
        sim.AddProcess(processId, L"process" + std::to_wstring(p) + L".exe", static_cast<std::uint16_t>(p % groups));
        for (std::int64_t t = 0; t < threads / processes; ++t) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t load = (seed >> 8) % 5 == 0 ? 0 : (seed >> 12) % 10000;
            sim.AddThread(processId, threadId, load);
            made.push_back({threadId, processId});
            threadId += 4;
        }
    }
    return made;
}

// Between two cycles, as on a busy desktop: a few threads end and as many
// new ones start (with new ids) in their processes, all over the machine;
// the machine keeps its size. Off unless the benchmark's second argument
// is 1.
class CChurn {
public:
    CChurn(const benchmark::State& state, std::vector<SimThread> threads)
        : m_on(state.range(1) != 0), m_threads(std::move(threads))
    {
    }
    // Changes the machine, outside the time measured once `timed`: the
    // simulated machine's own work is not the engine's.
    void Between(CSimulatedMachine& sim, benchmark::State& state, bool timed)
    {
        if (!m_on || m_threads.empty())
            return;
        if (timed)
            state.PauseTiming();
        for (int i = 0; i < kThreadsPerCycle; ++i) {
            // A stride prime to every size used: each thread's turn comes
            // once per round, spread over the processes.
            m_next = (m_next + 97) % m_threads.size();
            SimThread& thread = m_threads[m_next];
            sim.EndThread(thread.threadId);
            thread.threadId = kNewThreadIds + 4 * m_made++;
            sim.AddThread(thread.processId, thread.threadId, 5000);
        }
        if (timed)
            state.ResumeTiming();
    }

private:
    static constexpr int kThreadsPerCycle = 10;
    static constexpr std::uint32_t kNewThreadIds = 0x40000000;
    bool m_on;
    std::vector<SimThread> m_threads; // the live ones
    std::size_t m_next = 0;
    std::uint32_t m_made = 0;
};

std::vector<std::uint64_t> GroupsOf64(std::int64_t groups) { return std::vector<std::uint64_t>(groups, ~0ull); }

// Each timed iteration is one wait and one cycle of the engine's own Run;
// with `publish`, the cycle's status is also copied out under a lock, as the
// service does for its status pipe.
// `groups`: 0 for a machine of 32 processors, otherwise that many groups of
// 64 with 16 processors of each prioritized (one group: group 0's).
void RunTimedCycles(benchmark::State& state, bool publish, bool openEveryThread = false,
                    std::vector<ProfileSettings> profiles = {}, std::uint16_t groups = 0)
{
    SetTraceSinks({}, {});
    CSimulatedMachine sim(groups ? GroupsOf64(groups) : std::vector<std::uint64_t>{0xFFFFFFFF});
    CChurn churn(state, Populate(sim, state.range(0), groups ? groups : 1));
    EngineSettings settings{.enableDLM = true,
                            .refreshRate = kRefreshRate,
                            .threadCount = 16,
                            .prioritizedAffinity = 0xFFFF,
                            .inclusions = L"*",
                            .exclusions = L"",
                            .openEveryThread = openEveryThread,
                            .profiles = std::move(profiles)};
    for (std::uint16_t g = 0; g < groups && groups > 1; ++g)
        settings.prioritizedGroups.push_back({0xFFFF, g});
    CThreadPrioritizer engine(sim, settings);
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
    bool timed = false; // the benchmark's clock runs from the first KeepRunning on
    sim.onWait = [&](OsHandle waited) {
        if (waited != stop)
            return;
        churn.Between(sim, state, timed);
        if (warmUp-- > 0)
            return;
        timed = state.KeepRunning();
        if (!timed)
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
void BM_CycleOpenEveryThread(benchmark::State& state) { RunTimedCycles(state, false, true); }

// Arguments: threads, churn, processor groups of 64 processors. The
// processes take turns over the groups.
void BM_CycleGroups(benchmark::State& state)
{
    RunTimedCycles(state, false, false, {}, static_cast<std::uint16_t>(state.range(2)));
}

// Arguments: threads, churn (0), profiles. Profile i takes the processes
// whose number begins with the digit i (111 of the 1,000 processes), ranks
// their threads on its own and pins its busiest two to its own two
// processors; the rest stays with the main settings.
void BM_CycleProfiles(benchmark::State& state)
{
    std::vector<ProfileSettings> profiles;
    for (std::int64_t i = 1; i <= state.range(2); ++i)
        profiles.push_back({.name = L"Profile" + std::to_wstring(i),
                            .inclusions = L"process" + std::to_wstring(i) + L"*.exe",
                            .prioritizedAffinity = std::uint64_t{3} << (2 * (i - 1) + 16),
                            .threadCount = 2});
    RunTimedCycles(state, false, false, std::move(profiles));
}

// The floors' store of readings: one hash lookup per thread; and, when the
// count shows that threads ended, a sweep that drops them (the least a
// cycle can do to keep nothing of ended threads).
class CReadings {
public:
    void Store(std::uint32_t threadId, const ThreadTimes& times)
    {
        Reading& reading = m_readings[threadId];
        reading.times = times;
        reading.cycle = m_cycle;
        ++m_stored;
    }
    void EndCycle()
    {
        if (m_readings.size() != m_stored)
            std::erase_if(m_readings, [this](const auto& entry) { return entry.second.cycle != m_cycle; });
        ++m_cycle;
        m_stored = 0;
    }
    std::size_t size() const { return m_readings.size(); }

private:
    struct Reading {
        ThreadTimes times;
        std::uint64_t cycle = 0;
    };
    std::unordered_map<std::uint32_t, Reading> m_readings;
    std::uint64_t m_cycle = 0;
    std::size_t m_stored = 0;
};

// Runs `cycle` as the benchmark's iterations, with the churn between them.
template <typename Cycle>
void RunFloor(benchmark::State& state, CSimulatedMachine& sim, std::vector<SimThread> threads, Cycle cycle)
{
    CChurn churn(state, std::move(threads));
    OsHandle stop = sim.CreateEventObject(true, false);
    const auto step = [&](bool timed) {
        cycle();
        sim.WaitForSingleObject(stop, kRefreshRate);
        churn.Between(sim, state, timed);
    };
    for (int i = 0; i < kWarmUpCycles; ++i)
        step(false);
    for (auto _ : state)
        step(true);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    sim.CloseHandle(stop);
}

// The one call; per thread one hash lookup that stores the reading (ended
// threads dropped); then the wait.
void FloorOneCall(benchmark::State& state, CSimulatedMachine& sim, std::vector<SimThread> threads)
{
    SystemSnapshot snapshot;
    CReadings readings;
    RunFloor(state, sim, std::move(threads), [&] {
        sim.QuerySystemSnapshot(snapshot);
        for (const SystemThread& thread : snapshot.threads)
            readings.Store(thread.threadId, thread.times);
        readings.EndCycle();
    });
    benchmark::DoNotOptimize(readings.size());
}

void BM_FloorOneCall(benchmark::State& state)
{
    CSimulatedMachine sim(32);
    FloorOneCall(state, sim, Populate(sim, state.range(0)));
}

// The same on the machine of BM_CycleGroups.
void BM_FloorOneCallGroups(benchmark::State& state)
{
    const auto groups = static_cast<std::uint16_t>(state.range(2));
    CSimulatedMachine sim(GroupsOf64(groups));
    FloorOneCall(state, sim, Populate(sim, state.range(0), groups));
}

// Walk the snapshot; per thread: open, the times, one hash lookup that
// stores the reading, close (ended threads dropped); then the wait.
void BM_Floor(benchmark::State& state)
{
    CSimulatedMachine sim(32);
    std::vector<SimThread> threads = Populate(sim, state.range(0));
    CReadings readings;
    RunFloor(state, sim, std::move(threads), [&] {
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
                ThreadTimes times;
                sim.GetThreadTimes(handle, times);
                readings.Store(thread.th32ThreadID, times);
                sim.CloseHandle(handle);
            } while (sim.NextThread(snapshot, thread));
        }
        sim.CloseHandle(snapshot);
        readings.EndCycle();
    });
    benchmark::DoNotOptimize(readings.size());
}

void BM_PatternWorstCase(benchmark::State& state)
{
    const std::wstring name(259, L'a');
    const std::wstring patterns = L"*a*a*a*a*a*a*a*a*b;*?*?*?*?*?*?;!*a*a*a*a*a*c";
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchPatternList(name, patterns));
}

} // namespace

// Threads, and 1 for the machine whose threads start and end.
void Sizes(benchmark::internal::Benchmark* b)
{
    for (const std::int64_t churn : {0, 1})
        for (const std::int64_t threads : {1000, 10000, 100000})
            b->Args({threads, churn});
}

BENCHMARK(BM_Cycle)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneCall)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleWithStatus)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleOpenEveryThread)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleGroups)->Args({100000, 0, 1})->Args({100000, 0, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorOneCallGroups)->Args({100000, 0, 1})->Args({100000, 0, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleProfiles)->Args({10000, 0, 0})->Args({10000, 0, 1})->Args({10000, 0, 8})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternWorstCase)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

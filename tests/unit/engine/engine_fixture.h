#pragma once
// An engine on a simulated machine, with its trace lines captured and a stop
// that comes after a chosen number of cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/native/trace_sink.h"
#include "engine/sim/simulated_machine.h"
#include "engine/thread_prioritizer.h"

// The tests' usual settings: management on, two threads on processor 0.
struct EngineConfig : EngineSettings {
    EngineConfig() : EngineSettings{false, true, 500, 2, 0x1, L"*", L""} {}
    EngineConfig(const EngineSettings& settings) : EngineSettings(settings) {}
};

// The same settings with every thread opened from the tool-help walk, for
// the tests of the walk itself.
inline EngineConfig WalkEveryThread(EngineConfig config = {})
{
    config.openEveryThread = true;
    return config;
}

class EngineTest : public ::testing::Test {
protected:
    explicit EngineTest(std::uint32_t processors = 4)
        : EngineTest(std::vector<std::uint64_t>{processors >= 64 ? ~0ull : (1ull << processors) - 1})
    {
    }
    // A machine of these processor groups (active processors by group).
    explicit EngineTest(const std::vector<std::uint64_t>& groupMasks) : sim(groupMasks)
    {
        SetTraceSinks([this](std::wstring_view t) { lines.emplace_back(t); },
                      [this](std::wstring_view t) { lines.emplace_back(t); });
        stop = sim.CreateEventObject(true, false);
        sim.onWait = [this](OsHandle waited) {
            if (waited != stop)
                return;
            ++cycles;
            if (betweenCycles)
                betweenCycles(cycles);
            if (cycles >= stopAfter)
                sim.SetEvent(stop);
        };
    }
    ~EngineTest() override
    {
        engine.reset();
        SetTraceSinks({}, {});
    }

    // A new engine; the old one goes first, and its lines with it.
    CThreadPrioritizer& Make(const EngineConfig& c)
    {
        engine.reset();
        lines.clear();
        engine = std::make_unique<CThreadPrioritizer>(sim, c);
        return *engine;
    }

    // Runs until the stop that follows cycle n.
    bool RunCycles(int n)
    {
        cycles = 0;
        stopAfter = n;
        sim.ResetEvent(stop);
        return engine->Run(stop);
    }

    // Runs n cycles and gives the managed set after each.
    std::vector<std::set<std::uint32_t>> ManagedPerCycle(int n)
    {
        std::vector<std::set<std::uint32_t>> managed;
        auto previous = betweenCycles;
        betweenCycles = [&](int cycle) {
            managed.push_back(engine->GetManagedThreads());
            if (previous)
                previous(cycle);
        };
        EXPECT_TRUE(RunCycles(n));
        betweenCycles = previous;
        return managed;
    }

    std::vector<std::wstring> Matching(const std::wstring& prefix) const
    {
        std::vector<std::wstring> out;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                     [&](const std::wstring& l) { return l.starts_with(prefix); });
        return out;
    }
    std::vector<std::wstring> Summaries() const
    {
        std::vector<std::wstring> out = Matching(L" Managing ");
        std::erase_if(out, [](const std::wstring& l) { return !l.ends_with(L" ..."); });
        return out;
    }
    std::size_t Count(const std::wstring& line) const { return std::count(lines.begin(), lines.end(), line); }

    // A process with threads of the given loads; thread ids follow the pid.
    void AddProcess(std::uint32_t pid, const std::wstring& name, std::vector<std::uint32_t> loads)
    {
        sim.AddProcess(pid, name);
        std::uint32_t tid = pid + 1;
        for (std::uint32_t load : loads)
            sim.AddThread(pid, tid++, load);
    }

    CSimulatedMachine sim;
    std::unique_ptr<CThreadPrioritizer> engine;
    std::vector<std::wstring> lines;
    OsHandle stop = nullptr;
    int cycles = 0;
    int stopAfter = 1;
    std::function<void(int cycle)> betweenCycles;
};

// Sampling every thread from one system call gives the same pins, lines and
// numbers as opening every thread of the tool-help snapshot, cycle by cycle;
// the walk takes over, once told, when the call fails; a thread that cannot
// be opened stays out of the counts as it would in the walk.
#include "engine/forwarding_engine_os.h"
#include "engine/system_process_information.h"
#include "engine/thread_usage.h"
#include "tests/unit/engine/engine_fixture.h"

#include <array>

namespace {

using Lines = std::vector<std::wstring>;

// What one cycle left behind. Two runs are compared record by record, so a difference is reported
// at the cycle where it first shows.
struct Cycle {
    // The last record also gets the lines the run writes while it ends, since no new record is
    // begun after the final wait.
    Lines lines;
    EngineStatus status;
    std::set<std::uint32_t> managed;
    std::vector<std::uint64_t> masks; // of every thread, by id
};

// A machine that changes every cycle: loads shift, threads start and end, an
// id is reused, a program sets its own mask and gives it up, a process
// starts and one ends, an excluded process's id goes to an eligible program
// in the same place of the list; a mix of eligible and excluded programs.
class CBusyMachine {
public:
    explicit CBusyMachine(CSimulatedMachine& sim) : m_sim(sim)
    {
        sim.AddProcess(0x10, L"game.exe");
        sim.AddProcess(0x20, L"encoder.exe");
        sim.AddProcess(0x30, L"svchost.exe");
        for (std::uint32_t i = 0; i < 12; ++i)
            sim.AddThread(0x10 + 0x10 * (i % 3), 0x100 + 4 * i, Load(i, 0));
    }
    void Change(int cycle)
    {
        for (std::uint32_t i = 0; i < 12; ++i)
            if (Alive(0x100 + 4 * i))
                m_sim.SetLoad(0x100 + 4 * i, Load(i, cycle));
        switch (cycle) {
        case 2: m_sim.AddThread(0x10, 0x200, 9900); break;
        case 3: m_sim.EndThread(0x100); break;
        case 4: m_sim.SetThreadMask(0x200, 0x4); break;
        case 5: m_sim.AddThread(0x20, 0x100, 9800); break; // the id again, another thread
        case 6: m_sim.SetThreadMask(0x200, 0xF); break;
        case 7: m_sim.AddProcess(0x40, L"game.exe"), m_sim.AddThread(0x40, 0x300, 9700); break;
        case 8: m_sim.EndProcess(0x20); break;
        case 9: m_sim.RenameProcess(0x30, L"encoder.exe"); break; // the same list, but eligible now
        default: break;
        }
    }
    std::vector<std::uint64_t> Masks() const
    {
        std::vector<std::uint64_t> masks;
        for (std::uint32_t id : {0x100u, 0x104u, 0x108u, 0x10Cu, 0x110u, 0x114u, 0x118u, 0x11Cu, 0x120u, 0x124u,
                                 0x128u, 0x12Cu, 0x200u, 0x300u})
            masks.push_back(Alive(id) ? m_sim.ThreadMask(id) : 0);
        return masks;
    }

private:
    // Depends only on the thread's index and the cycle, so both runs get identical loads without
    // sharing state. For i = 3 in cycle 2: 8193 + 2818 = 11011, which wraps to 1011.
    static std::uint32_t Load(std::uint32_t i, int cycle) { return (i * 2731 + static_cast<std::uint32_t>(cycle) * 1409) % 10000; }
    bool Alive(std::uint32_t id) const
    {
        // Existence is tested by opening the thread. The wrapper closes the handle on return, so
        // the test leaves none behind.
        COsHandle thread(m_sim, m_sim.OpenThread(kThreadQueryInformation, id));
        return static_cast<bool>(thread);
    }
    CSimulatedMachine& m_sim;
};

// Runs `cycles` cycles of an engine with these settings on a fresh busy
// machine and records each.
std::vector<Cycle> RunOn(EngineSettings settings, int cycles, const std::function<void(CSimulatedMachine&)>& prepare = {})
{
    CSimulatedMachine sim(4);
    CBusyMachine machine(sim);
    if (prepare)
        prepare(sim);
    // Starts with one record because the callbacks below write to back(), and the first lines
    // arrive before any wait.
    std::vector<Cycle> recorded(1);
    // Both sinks append to the same list, which keeps the lines in the order they were written
    // whichever sink they went to.
    SetTraceSinks([&](std::wstring_view t) { recorded.back().lines.emplace_back(t); },
                  [&](std::wstring_view t) { recorded.back().lines.emplace_back(t); });
    const OsHandle stop = sim.CreateEventObject(true, false);
    CThreadPrioritizer engine(sim, settings);
    engine.SetStatusObserver([&](const EngineStatus& s) { recorded.back().status = s; });
    int done = 0;
    // The engine's wait on `stop` marks the end of a cycle: by then its lines and status are in
    // the record, and the hook adds the rest. Waits on other handles are ignored.
    sim.onWait = [&](OsHandle waited) {
        if (waited != stop)
            return;
        recorded.back().managed = engine.GetManagedThreads();
        recorded.back().masks = machine.Masks();
        // Signalling from inside the wait lets the engine see the stop at once, so exactly
        // `cycles` records exist at the end. The machine is not changed after the last one.
        if (++done >= cycles) {
            sim.SetEvent(stop);
            return;
        }
        // The masks are recorded before the machine changes, so a record shows what the engine did
        // and not the next event. The new record is added last, ready for the next cycle's lines.
        machine.Change(done);
        recorded.emplace_back();
    };
    EXPECT_TRUE(engine.Run(stop));
    // The sinks hold references to `recorded`, so they are removed before this function returns.
    // The engine is destroyed after this point, and what it writes then is not part of the
    // records.
    SetTraceSinks({}, {});
    sim.CloseHandle(stop);
    return recorded;
}

EngineSettings Settings(bool openEveryThread)
{
    // Both runs get these same values and differ only in openEveryThread. The inclusion list
    // leaves out svchost.exe, so the busy machine has threads that must not be pinned however high
    // their load.
    EngineSettings settings{false, true, 500, 3, 0x3, L"game.exe;encoder.exe", L""};
    settings.openEveryThread = openEveryThread;
    return settings;
}

} // namespace

TEST(OneCallSnapshot, SamePinsLinesAndNumbersAsOpeningEveryThread)
{
    for (const bool overrideMasks : {false, true}) {
        SCOPED_TRACE(overrideMasks ? "own masks overridden" : "own masks left alone");
        EngineSettings oneCall = Settings(false), walk = Settings(true);
        oneCall.overrideThreadMasks = walk.overrideThreadMasks = overrideMasks;
        const std::vector<Cycle> a = RunOn(oneCall, 10), b = RunOn(walk, 10);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE("cycle " + std::to_string(i + 1));
            EXPECT_EQ(a[i].lines, b[i].lines);
            EXPECT_EQ(a[i].managed, b[i].managed);
            EXPECT_EQ(a[i].masks, b[i].masks);
            EngineStatus sa = a[i].status, sb = b[i].status;
            EXPECT_FALSE(sa.settings.openEveryThread);
            EXPECT_TRUE(sb.settings.openEveryThread);
            // The flag is the one intended difference. Once it has been checked it is made equal
            // in both copies, so that the comparison of whole statuses covers all the other
            // fields.
            sa.settings.openEveryThread = sb.settings.openEveryThread = false;
            sa.stored.openEveryThread = sb.stored.openEveryThread = false;
            EXPECT_EQ(sa, sb);
        }
        // Something happened worth comparing: threads were pinned and released.
        std::size_t pins = 0, releases = 0;
        // These are sums over cycles, not counts of different threads: a thread pinned in four
        // cycles adds four.
        for (const Cycle& c : a)
            pins += c.status.pinned.size(), releases += c.status.released.size();
        EXPECT_GT(pins, 10u);
        EXPECT_GT(releases, 2u);
    }
}

TEST(OneCallSnapshot, FailedCallIsToldOnceAndTheWalkTakesOver)
{
    const auto failing = [](CSimulatedMachine& sim) { sim.failSystemSnapshot = true; };
    // The failure is set in both runs so that their machines are the same. The walking run does
    // not depend on that call and serves as the expected result.
    const std::vector<Cycle> failed = RunOn(Settings(false), 4, failing), walk = RunOn(Settings(true), 4, failing);
    const std::wstring told = L" ! WARNING: The system's process information could not be read; every thread is "
                              L"opened to be sampled from now on";
    ASSERT_EQ(failed.size(), 4u);
    EXPECT_EQ(std::count(failed[0].lines.begin(), failed[0].lines.end(), told), 1);
    for (std::size_t i = 0; i < failed.size(); ++i) {
        Lines lines = failed[i].lines;
        // Apart from the one warning, the run that fell back has to write the very lines of a run
        // that walked from the start, the first cycle included.
        std::erase(lines, told);
        EXPECT_EQ(lines, walk[i].lines) << "cycle " << i + 1;
        EXPECT_EQ(failed[i].managed, walk[i].managed) << "cycle " << i + 1;
    }
}

// The walk never samples a thread it cannot open; the one call reads its
// times without opening it, and learns only when the thread ranks for a
// pin. From then on it is left out as the walk leaves it out.
TEST(OneCallSnapshot, ThreadThatCannotBeOpenedIsLeftOutOnceItRanks)
{
    const auto locked = [](CSimulatedMachine& sim) {
        // A load of 9999 puts this thread first in the ranking, so the engine tries to open it as
        // soon as there is usage to rank.
        sim.AddThread(0x10, 0x500, 9999);
        sim.SetThreadFaults(0x500, {.open = true});
    };
    const std::vector<Cycle> a = RunOn(Settings(false), 4, locked), b = RunOn(Settings(true), 4, locked);
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_FALSE(a[i].managed.contains(0x500));
        EXPECT_EQ(a[i].managed, b[i].managed);
        // Counted until it first ranks for a pin: in the second cycle, the
        // first with usage to rank.
        EXPECT_EQ(a[i].status.threadsSampled, b[i].status.threadsSampled + (i < 2 ? 1u : 0u));
    }
}

namespace {

// A buffer as the system writes it: each process record, then its thread
// records, then the names.
struct BuiltProcess {
    // The owner id is written twice by Build: in the process record and in each of its thread
    // records.
    std::uint32_t id;
    std::wstring name;
    std::vector<std::array<std::uint64_t, 4>> threads; // id, creation, kernel, user
};

// Works in two passes: the first reserves all records and notes where they begin, the second fills
// them in and appends the names behind the last record. `address` is where the buffer pretends to
// lie in memory, since a record refers to its name by absolute address.
std::vector<std::uint8_t> Build(const std::vector<BuiltProcess>& processes, std::uint64_t address,
                                std::vector<std::size_t>* recordsAt = nullptr)
{
    std::vector<std::uint8_t> buffer;
    // Writes the lowest byte first: 0x1234 in two bytes becomes 34 12. It takes an offset and not
    // a pointer because appending names can move the buffer.
    const auto put = [&buffer](std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            buffer[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    std::vector<std::size_t> at;
    for (const BuiltProcess& p : processes) {
        at.push_back(buffer.size());
        // resize fills the new bytes with zero, so the fields that are not written below read as
        // 0.
        buffer.resize(buffer.size() + kProcessRecordSize + p.threads.size() * kThreadRecordSize);
    }
    for (std::size_t i = 0; i < processes.size(); ++i) {
        const BuiltProcess& p = processes[i];
        const std::size_t name = buffer.size();
        for (wchar_t c : p.name)
            buffer.push_back(static_cast<std::uint8_t>(c)), buffer.push_back(static_cast<std::uint8_t>(c >> 8));
        // The distance is relative to this record, and 0 marks the last one.
        put(at[i] + 0x00, i + 1 < processes.size() ? at[i + 1] - at[i] : 0, 4);
        put(at[i] + 0x04, p.threads.size(), 4);
        // Lengths are in bytes, two per character: 16 for "game.exe". No terminator is written
        // after the name, so a reader has to go by this length.
        put(at[i] + 0x38, 2 * p.name.size(), 2);
        put(at[i] + 0x3A, 2 * p.name.size(), 2);
        put(at[i] + 0x40, p.name.empty() ? 0 : address + name, 8);
        put(at[i] + 0x50, p.id, 8);
        for (std::size_t t = 0; t < p.threads.size(); ++t) {
            const std::size_t record = at[i] + kProcessRecordSize + t * kThreadRecordSize;
            // The record has kernel, user, creation, while the test data lists id, creation,
            // kernel, user; hence the indexes 2, 3, 1 and 0.
            put(record + 0x00, p.threads[t][2], 8);
            put(record + 0x08, p.threads[t][3], 8);
            put(record + 0x10, p.threads[t][1], 8);
            put(record + 0x28, p.id, 8);
            put(record + 0x30, p.threads[t][0], 8);
        }
    }
    if (recordsAt)
        *recordsAt = at;
    return buffer;
}

} // namespace

TEST(SystemProcessInformation, ProcessesThreadsTimesAndNamesAreRead)
{
    // Not the real address of the vector. The parser has to turn name pointers into offsets by
    // subtracting it and must not follow them.
    constexpr std::uint64_t kAddress = 0x7FF000001000;
    const std::vector<std::uint8_t> buffer =
        Build({{0, L"", {{0, 1, 2, 3}}}, {0x44, L"game.exe", {{0x48, 100, 7, 8}, {0x4C, 101, 9, 10}}}, {0x50, L"x.exe", {}}},
              kAddress);
    SystemSnapshot snapshot;
    snapshot.names = {L'z'}; // what a previous call left is replaced
    ASSERT_TRUE(ParseSystemProcessInformation(buffer, kAddress, snapshot));
    ASSERT_EQ(snapshot.processes.size(), 3u);
    // Process 0 comes without a name and is given this one.
    EXPECT_EQ(snapshot.NameOf(snapshot.processes[0]), L"[System Process]");
    EXPECT_EQ(snapshot.NameOf(snapshot.processes[1]), L"game.exe");
    EXPECT_EQ(snapshot.NameOf(snapshot.processes[2]), L"x.exe");
    // The name has eight characters, so index 8 is just behind it. The terminator there was added
    // by the parser, as the buffer has none.
    EXPECT_EQ(snapshot.names[snapshot.processes[1].nameOffset + 8], L'\0');
    EXPECT_EQ(snapshot.processes[1].processId, 0x44u);
    // Threads of all processes share one list. The first process has one thread at index 0, so
    // this one starts at 1.
    EXPECT_EQ(snapshot.processes[1].firstThread, 1u);
    EXPECT_EQ(snapshot.processes[1].threadCount, 2u);
    EXPECT_EQ(snapshot.processes[2].threadCount, 0u);
    ASSERT_EQ(snapshot.threads.size(), 3u);
    const SystemThread& t = snapshot.threads[2];
    EXPECT_EQ(t.threadId, 0x4Cu);
    EXPECT_EQ(t.processId, 0x44u);
    EXPECT_EQ(t.times.CreationTime, 101u);
    EXPECT_EQ(t.times.KernelTime, 9u);
    EXPECT_EQ(t.times.UserTime, 10u);
}

TEST(SystemProcessInformation, BrokenBuffersAreRefusedWhole)
{
    constexpr std::uint64_t kAddress = 0x10000;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&, const std::vector<std::size_t>&)> breakIt;
        // Damage to the record structure refuses the whole buffer. Damage to a name costs only
        // that name, which then reads as empty.
        bool parses;
        std::wstring secondName;
    };
    const auto set = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i)
            b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // The broken values sit close to what is valid where possible. The first process has two
    // threads, so a count of 3 would run into the second record; a name at kAddress - 2 starts
    // just before the buffer. The count 0xFFFFFFFF times the record size does not fit in 32 bits.
    const Case cases[] = {
        {"as built", [](auto&, const auto&) {}, true, L"b.exe"},
        {"cut in the first record", [](auto& b, const auto&) { b.resize(kProcessRecordSize - 1); }, false, L""},
        {"next record beyond the end", [&](auto& b, const auto& at) { set(b, at[0], b.size(), 4); }, false, L""},
        {"next record inside the first", [&](auto& b, const auto& at) { set(b, at[0], 8, 4); }, false, L""},
        {"more threads than fit before the next",
         [&](auto& b, const auto& at) { set(b, at[0] + 4, 3, 4); }, false, L""},
        {"more threads than the buffer holds", [&](auto& b, const auto& at) { set(b, at[1] + 4, 0xFFFFFFFF, 4); },
         false, L""},
        {"a name outside the buffer", [&](auto& b, const auto& at) { set(b, at[1] + 0x40, kAddress - 2, 8); }, true,
         L""},
        {"a name longer than the buffer", [&](auto& b, const auto& at) { set(b, at[1] + 0x38, 0xFFFF, 2); }, true,
         L""},
        // Ends at its first NUL, as a snapshot entry shows it.
        {"a NUL inside a name",
         [&](auto& b, const auto& at) {
             // Reads the second record's name pointer back, lowest byte first. Subtracting
             // kAddress gives the offset of the name, and 2 more is its second character, so
             // "b.exe" becomes "b".
             std::uint64_t name = 0;
             for (std::size_t i = 0; i < 8; ++i)
                 name |= std::uint64_t{b[at[1] + 0x40 + i]} << (8 * i);
             set(b, name - kAddress + 2, 0, 2);
         },
         true, L"b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> at;
        // Built anew for each case, so damage does not carry over. `at` receives the record
        // offsets that the cases aim at.
        std::vector<std::uint8_t> buffer = Build({{4, L"a.exe", {{8, 1, 1, 1}, {12, 1, 1, 1}}}, {16, L"b.exe", {{20, 1, 1, 1}}}}, kAddress, &at);
        c.breakIt(buffer, at);
        SystemSnapshot snapshot;
        EXPECT_EQ(ParseSystemProcessInformation(buffer, kAddress, snapshot), c.parses);
        if (!c.parses) {
            EXPECT_TRUE(snapshot.processes.empty());
            EXPECT_TRUE(snapshot.threads.empty());
            continue;
        }
        ASSERT_EQ(snapshot.processes.size(), 2u);
        EXPECT_EQ(snapshot.NameOf(snapshot.processes[1]), c.secondName);
        // Two threads of the first process and one of the second: a bad name must not lose any of
        // them.
        EXPECT_EQ(snapshot.threads.size(), 3u);
    }
}

// Threads read at one moment are ranked by their busy times and their usages
// worked out for the head only: the ranking must stay that of the usages.
// Each row is the processor time per thread before one cycle from the
// second on: busy times that differ
// but give one usage (the higher id first among them, wherever they stand),
// times beyond 32 bits whose usage keeps its low 32 bits, a counter that
// wraps. Both ways of sampling must pin, in order and with the usage, what
// the formula ranks.
TEST(OneCallSnapshot, BusyTimesRankAsTheirUsagesWhenTheyTieOrOverflow)
{
    constexpr std::uint64_t kWait = 5'000'000; // 500 ms
    const std::vector<std::uint32_t> ids = {0x104, 0x108, 0x10C, 0x110, 0x114};
    const std::vector<std::vector<std::uint64_t>> rows = {
        {2'500'499, 2'500'000, 2'500'100, 3'000'000, 0},
        {2'500'499, 2'500'000, 1ull << 40, 2'500'100, 1ull << 45},
        {0ull - 1000, 2'500'000, 2'500'499, 2'500'000, 2'500'499},
        {2'500'000, 2'500'000, 2'500'000, 2'500'000, 2'499'999},
        // The largest busy time behind the head is the head's last one, and
        // behind it a smaller one of the same usage has the highest id.
        {2'500'100, 2'500'100, 2'500'100, 0, 2'500'000},
    };
    for (const bool openEveryThread : {false, true}) {
        SCOPED_TRACE(openEveryThread ? "every thread opened" : "one call");
        CSimulatedMachine sim(4);
        sim.AddProcess(0x10, L"game.exe");
        for (std::uint32_t id : ids)
            sim.AddThread(0x10, id, 0);
        EngineSettings settings = Settings(openEveryThread);
        settings.threadCount = 2;
        CThreadPrioritizer engine(sim, settings);
        std::vector<EngineStatus> statuses;
        engine.SetStatusObserver([&](const EngineStatus& s) { statuses.push_back(s); });
        const OsHandle stop = sim.CreateEventObject(true, false);
        std::size_t done = 0;
        sim.onWait = [&](OsHandle waited) {
            if (waited != stop)
                return;
            if (++done > rows.size()) {
                sim.SetEvent(stop);
                return;
            }
            for (std::size_t i = 0; i < ids.size(); ++i)
                sim.AddCpuTime(ids[i], 0, rows[done - 1][i]);
        };
        EXPECT_TRUE(engine.Run(stop));
        sim.CloseHandle(stop);
        ASSERT_EQ(statuses.size(), rows.size() + 1);
        for (std::size_t c = 0; c < rows.size(); ++c) {
            SCOPED_TRACE("cycle " + std::to_string(c + 2));
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked; // (usage, id), busiest first
            for (std::size_t i = 0; i < ids.size(); ++i)
                ranked.emplace_back(ComputeUsage({}, {0, 0, 0, rows[c][i]}, kWait, 0), ids[i]);
            std::sort(ranked.rbegin(), ranked.rend());
            std::vector<std::pair<std::uint32_t, std::uint32_t>> pinned;
            for (const PinnedThreadStatus& thread : statuses[c + 1].pinned)
                pinned.emplace_back(thread.usage, thread.threadId);
            EXPECT_EQ(pinned, std::vector(ranked.begin(), ranked.begin() + 2));
        }
    }
}

namespace {

// The one-call snapshot with one process listed a second time, under another
// name and without threads.
class CListedTwice final : public CForwardingEngineOs {
public:
    CListedTwice(IEngineOs& os, std::uint32_t processId, std::wstring name)
        : CForwardingEngineOs(os), m_processId(processId), m_name(std::move(name))
    {
    }
    bool QuerySystemSnapshot(SystemSnapshot& snapshot) override
    {
        if (!CForwardingEngineOs::QuerySystemSnapshot(snapshot))
            return false;
        SystemProcess again{m_processId, static_cast<std::uint32_t>(snapshot.names.size()),
                            static_cast<std::uint32_t>(m_name.size()), static_cast<std::uint32_t>(snapshot.threads.size()),
                            0};
        snapshot.names.insert(snapshot.names.end(), m_name.begin(), m_name.end());
        snapshot.names.push_back(L'\0');
        snapshot.processes.push_back(again);
        return true;
    }

private:
    std::uint32_t m_processId;
    std::wstring m_name;
};

} // namespace

// A process whose id is listed twice is eligible when either listing's name
// is: its threads are sampled and ranked whichever listing holds them.
TEST(OneCallSnapshot, ProcessListedTwiceIsEligibleByEitherName)
{
    struct Case {
        const wchar_t* withThreads;
        const wchar_t* again;
    };
    for (const Case c : {Case{L"svchost.exe", L"game.exe"}, Case{L"game.exe", L"svchost.exe"}}) {
        SCOPED_TRACE(std::string(c.withThreads, c.withThreads + std::wcslen(c.withThreads)));
        CSimulatedMachine sim(4);
        sim.AddProcess(0x10, L"game.exe");
        sim.AddThread(0x10, 0x104, 1000);
        sim.AddProcess(0x20, c.withThreads);
        sim.AddThread(0x20, 0x204, 9000);
        sim.AddThread(0x20, 0x208, 8000);
        CListedTwice os(sim, 0x20, c.again);
        CThreadPrioritizer engine(os, Settings(false));
        std::vector<EngineStatus> statuses;
        engine.SetStatusObserver([&](const EngineStatus& s) { statuses.push_back(s); });
        std::set<std::uint32_t> managed;
        const OsHandle stop = sim.CreateEventObject(true, false);
        int done = 0;
        sim.onWait = [&](OsHandle waited) {
            if (waited == stop && ++done == 2) {
                managed = engine.GetManagedThreads();
                sim.SetEvent(stop);
            }
        };
        EXPECT_TRUE(engine.Run(stop));
        sim.CloseHandle(stop);
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[1].threadsSampled, 3u);
        EXPECT_EQ(managed, (std::set<std::uint32_t>{0x104, 0x204, 0x208}));
    }
}

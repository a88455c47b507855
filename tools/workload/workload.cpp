// A process with named busy and idle threads, for watching the engine work
// on real threads.
//
//   workload.exe [-busy N] [-idle N] [-seconds S] [-share PERCENT] [-mask HEX]
//                [-ownmask HEX [-ownmask-on FILE] [-fullmask-on FILE]]
//
// A busy thread works all the time, or with -share PERCENT that part of
// every 20 ms and sleeps the rest: busy enough to rank above every idle
// thread, without taking a crowded machine's processors from the programs
// under test.
// -mask sets the process's own affinity first. -ownmask makes one more busy
// thread, named "own-<thread id>", that sets its own mask to HEX, at once or
// when the file -ownmask-on names exists; -fullmask-on gives it its
// process's mask again when that file exists. A test decides when, not a
// clock. Each change is printed ("own mask 2", "full mask 3") once made. Every thread names itself
// "<kind>-<thread id>" (kind busy, idle or main) with SetThreadDescription,
// then the program prints "ready" and runs for S seconds. Under Wine a
// thread's name becomes the comm of its Linux task and its affinity the
// task's real affinity, so a test on the Linux side finds the process by
// /proc/<pid>/comm = "main-<id>" and each thread by /proc/<pid>/task/*/comm,
// and reads Cpus_allowed_list next to it. (A Wine thread cannot learn its
// own Linux task id: files, /proc/thread-self included, are opened by the
// Wine server, not by the thread.)
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};
std::atomic<unsigned long> g_named{0};

void NameThisThread(const wchar_t* kind)
{
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    const std::wstring name = std::wstring(kind) + L"-" + std::to_wstring(GetCurrentThreadId());
    if (setDescription)
        setDescription(GetCurrentThread(), name.c_str());
    g_named.fetch_add(1, std::memory_order_release);
}

unsigned long g_share = 100; // set before the threads start

// One stretch of work: some 100,000 steps, or with a share below 100 that
// share of 20 ms and a sleep for the rest.
void Work()
{
    using namespace std::chrono;
    constexpr auto kSlice = milliseconds(20);
    static thread_local volatile unsigned long long sink = 0;
    if (g_share >= 100) {
        for (int i = 0; i < 100000; ++i)
            sink = sink * 6364136223846793005ull + 1;
        return;
    }
    const auto work = duration_cast<microseconds>(kSlice) * g_share / 100;
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < work)
        for (int i = 0; i < 1000; ++i)
            sink = sink * 6364136223846793005ull + 1;
    std::this_thread::sleep_for(kSlice - work);
}

void Busy()
{
    NameThisThread(L"busy");
    while (!g_stop.load(std::memory_order_relaxed))
        Work();
}

// A busy thread that chooses its own processors, as a game may after its
// splash screen, and later perhaps gives the choice up again.
struct OwnMaskPlan {
    unsigned long mask = 0;
    std::wstring ownOn, fullOn; // empty: at once, and never
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void BusyWithOwnMask(const OwnMaskPlan& plan)
{
    NameThisThread(L"own");
    bool own = false, full = false;
    while (!g_stop.load(std::memory_order_relaxed)) {
        if (!own && (plan.ownOn.empty() || Exists(plan.ownOn))) {
            own = true;
            if (SetThreadAffinityMask(GetCurrentThread(), plan.mask))
                printf("own mask %lx\n", plan.mask);
            else
                printf("own mask failed (%lu)\n", GetLastError());
            fflush(stdout);
        }
        if (own && !full && !plan.fullOn.empty() && Exists(plan.fullOn)) {
            full = true;
            DWORD_PTR process = 0, system = 0;
            GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
            SetThreadAffinityMask(GetCurrentThread(), process);
            printf("full mask %llx\n", static_cast<unsigned long long>(process));
            fflush(stdout);
        }
        Work();
    }
}

void Idle(HANDLE hStop)
{
    NameThisThread(L"idle");
    WaitForSingleObject(hStop, INFINITE);
}

bool Number(const wchar_t* text, int base, unsigned long& value)
{
    wchar_t* end = nullptr;
    value = std::wcstoul(text, &end, base);
    return *text && !*end;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    unsigned long busy = 2, idle = 2, seconds = 60, mask = 0, share = 100;
    OwnMaskPlan plan;
    for (int i = 1; i < argc; i += 2) {
        const std::wstring option = argv[i];
        if (i + 1 < argc && (option == L"-ownmask-on" || option == L"-fullmask-on")) {
            (option == L"-ownmask-on" ? plan.ownOn : plan.fullOn) = argv[i + 1];
            continue;
        }
        unsigned long* target = option == L"-busy" ? &busy
                                : option == L"-idle" ? &idle
                                : option == L"-seconds" ? &seconds
                                : option == L"-share" ? &share
                                : option == L"-mask" ? &mask
                                : option == L"-ownmask" ? &plan.mask
                                : nullptr;
        const bool hex = option == L"-mask" || option == L"-ownmask";
        if (!target || i + 1 >= argc || !Number(argv[i + 1], hex ? 16 : 10, *target) ||
            (target == &share && (share == 0 || share > 100))) {
            fwprintf(stderr, L"usage: workload [-busy N] [-idle N] [-seconds S] [-share PERCENT (1-100)] [-mask HEX] "
                             L"[-ownmask HEX [-ownmask-on FILE] [-fullmask-on FILE]]\n");
            return 2;
        }
    }
    g_share = share;
    if (mask && !SetProcessAffinityMask(GetCurrentProcess(), mask)) {
        fwprintf(stderr, L"workload: SetProcessAffinityMask failed (%lu)\n", GetLastError());
        return 1;
    }

    HANDLE hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::thread> threads;
    for (unsigned long i = 0; i < busy; ++i)
        threads.emplace_back(Busy);
    for (unsigned long i = 0; i < idle; ++i)
        threads.emplace_back(Idle, hStop);
    const unsigned long own = plan.mask ? 1 : 0;
    if (own)
        threads.emplace_back(BusyWithOwnMask, std::cref(plan));
    NameThisThread(L"main");
    while (g_named.load(std::memory_order_acquire) < busy + idle + own + 1)
        Sleep(1);
    printf("ready\n");
    fflush(stdout);

    Sleep(seconds * 1000);
    g_stop = true;
    SetEvent(hStop);
    for (std::thread& thread : threads)
        thread.join();
    CloseHandle(hStop);
    return 0;
}

// Takes over given thread ids once their threads have ended, as another
// program's new threads would, for the engine's tests under Wine.
//
//   tidclaim.exe [-mask HEX] [-tries N]
//
// Prints "pid <process id>", then reads lines of thread ids (decimal,
// separated by spaces) from standard input. For each line it creates threads,
// letting every thread whose id is not wanted end at once, until it holds a
// thread with each wanted id or N threads were tried. A line "warm" creates
// threads that end until the system gives an id back for the first time
// (answered "warm", or "cold" after N threads), so that a later line needs
// fewer threads.
// A held thread gets the mask (default 2: processor 1 alone), names itself
// "held-<id>" (its Linux comm under Wine) and waits. The line is answered
// with "held <id>" for each id held, "missing <id>" for each not, then
// "done". The held threads end at the end of the input.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

HANDLE g_stop = nullptr;

// A thread learns whether it is held only once its creator knows its id.
DWORD WINAPI Start(void* keep)
{
    if (!*static_cast<bool*>(keep))
        return 0;
    using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription)
        setDescription(GetCurrentThread(), (L"held-" + std::to_wstring(GetCurrentThreadId())).c_str());
    WaitForSingleObject(g_stop, INFINITE);
    return 0;
}

constexpr std::size_t kInFlight = 16; // threads left to end while the next ones are made

// Creates threads until `done` says so or `tries` threads were created. A
// thread that `keep` wants is held; every other one ends at once, and its id
// is free again once it has ended and its handle is closed. A few of those
// end while the next are created: Wine creates threads slowly on a busy
// machine, and gives an id back only after some hundreds of others.
template <typename Keep, typename Done>
void Churn(Keep keep, Done done, unsigned long tries, DWORD_PTR mask, std::deque<bool>& flags,
           std::vector<HANDLE>& held)
{
    std::deque<HANDLE> ending;
    for (unsigned long i = 0; i < tries && !done(); ++i) {
        bool& kept = flags.emplace_back(false);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, Start, &kept, CREATE_SUSPENDED, &id);
        if (!thread)
            continue;
        kept = keep(id);
        if (kept) {
            SetThreadAffinityMask(thread, mask);
            printf("held %lu\n", id);
            held.push_back(thread);
        } else {
            ending.push_back(thread);
        }
        ResumeThread(thread);
        if (ending.size() > kInFlight) {
            WaitForSingleObject(ending.front(), INFINITE);
            CloseHandle(ending.front());
            ending.pop_front();
        }
    }
    for (HANDLE thread : ending) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    unsigned long mask = 2, tries = 100000;
    for (int i = 1; i < argc; i += 2) {
        const std::wstring option = argv[i];
        unsigned long* target = option == L"-mask" ? &mask : option == L"-tries" ? &tries : nullptr;
        wchar_t* end = nullptr;
        if (target && i + 1 < argc)
            *target = std::wcstoul(argv[i + 1], &end, option == L"-mask" ? 16 : 10);
        if (!target || i + 1 >= argc || !*argv[i + 1] || *end || (target == &mask && mask == 0)) {
            fwprintf(stderr, L"usage: tidclaim [-mask HEX] [-tries N]\n");
            return 2;
        }
    }
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    printf("pid %lu\n", GetCurrentProcessId());
    fflush(stdout);

    std::deque<bool> flags; // read by each thread at its start: never moved
    std::vector<HANDLE> held;
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        std::set<DWORD> wanted;
        if (std::string(line).starts_with("warm")) {
            // Until the first id comes back: from then on each id is given
            // back after the same number of others.
            std::set<DWORD> seen;
            bool again = false;
            Churn([&](DWORD id) { again = again || !seen.insert(id).second; return false; }, [&] { return again; },
                  tries, mask, flags, held);
            printf(again ? "warm\n" : "cold\n");
        } else {
            std::istringstream ids(line);
            for (unsigned long id; ids >> id;)
                wanted.insert(id);
            Churn([&](DWORD id) { return wanted.erase(id) != 0; }, [&] { return wanted.empty(); }, tries, mask,
                  flags, held);
        }
        for (DWORD id : wanted)
            printf("missing %lu\n", id);
        printf("done\n");
        fflush(stdout);
    }
    SetEvent(g_stop);
    for (HANDLE thread : held) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(g_stop);
    return 0;
}

// Takes over given thread ids once their threads have ended, as another
// program's new threads would, for the engine's tests under Wine.
//
//   tidclaim.exe [-mask HEX] [-tries N]
//
// Prints "pid <process id>", then reads lines of thread ids (decimal,
// separated by spaces) from standard input. For each line it creates threads
// one after the other, letting every thread whose id is not wanted end at
// once, until it holds a thread with each wanted id or N threads were tried.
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

// Creates threads until every id of `wanted` is held or `tries` threads were
// created. Each thread that is not wanted has ended, and its handle is
// closed, before the next one is created, so that its id is free again.
void Claim(std::set<DWORD>& wanted, DWORD_PTR mask, unsigned long tries, std::deque<bool>& keep,
           std::vector<HANDLE>& held)
{
    for (unsigned long i = 0; i < tries && !wanted.empty(); ++i) {
        bool& kept = keep.emplace_back(false);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, Start, &kept, CREATE_SUSPENDED, &id);
        if (!thread)
            continue;
        kept = wanted.erase(id) != 0;
        if (kept) {
            SetThreadAffinityMask(thread, mask);
            printf("held %lu\n", id);
            held.push_back(thread);
            ResumeThread(thread);
            continue;
        }
        ResumeThread(thread);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        keep.pop_back();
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

    std::deque<bool> keep;
    std::vector<HANDLE> held;
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        std::set<DWORD> wanted;
        std::istringstream ids(line);
        for (unsigned long id; ids >> id;)
            wanted.insert(id);
        Claim(wanted, mask, tries, keep, held);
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

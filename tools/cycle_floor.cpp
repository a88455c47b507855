// What a cycle of the service cannot avoid doing, repeated on its own, as the
// floor its processor time is measured against:
//
//   cycle_floor.exe -exe NAME [-period MS] [-cycles N]
//
// Every PERIOD ms (default 500): one tool-help snapshot of processes and
// threads, the whole process walk, the whole thread walk, and for each
// thread of the processes whose program is NAME (case ignored): an open for
// query and set, the thread's times, the close. After each cycle it prints
// "cycle <n> threads <opened>" and flushes, so that a script counts cycles
// from the output. It runs until ended, or for N cycles. Like the service it
// raises its priority class first: on a loaded machine both then get their
// turns alike.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"

namespace {

struct Options {
    std::wstring exe;
    unsigned long period = 500;
    unsigned long cycles = 0; // 0: until ended
};

bool Number(const wchar_t* text, unsigned long& value)
{
    wchar_t* end = nullptr;
    value = std::wcstoul(text, &end, 10);
    return *text && !*end;
}

bool ParseOptions(int argc, wchar_t** argv, Options& options)
{
    for (int i = 1; i < argc; i += 2) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc)
            return false;
        if (option == L"-exe")
            options.exe = argv[i + 1];
        else if (option == L"-period" ? !Number(argv[i + 1], options.period)
                 : option == L"-cycles" ? !Number(argv[i + 1], options.cycles)
                                        : true)
            return false;
    }
    return !options.exe.empty();
}

// The processes of the snapshot whose program is `exe`, sorted.
std::vector<DWORD> MatchingProcesses(HANDLE snapshot, const std::wstring& exe)
{
    std::vector<DWORD> matching;
    PROCESSENTRY32W process = {};
    process.dwSize = sizeof(process);
    if (Process32FirstW(snapshot, &process)) {
        do {
            if (_wcsicmp(process.szExeFile, exe.c_str()) == 0)
                matching.push_back(process.th32ProcessID);
        } while (Process32NextW(snapshot, &process));
    }
    std::sort(matching.begin(), matching.end());
    return matching;
}

// One cycle; the number of threads opened and read.
unsigned long RunCycle(const std::wstring& exe)
{
    UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return 0;
    const std::vector<DWORD> matching = MatchingProcesses(snapshot.get(), exe);
    unsigned long opened = 0;
    THREADENTRY32 thread = {};
    thread.dwSize = sizeof(thread);
    if (Thread32First(snapshot.get(), &thread)) {
        do {
            if (!std::binary_search(matching.begin(), matching.end(), thread.th32OwnerProcessID))
                continue;
            UniqueKernelHandle handle(
                OpenThread(THREAD_QUERY_INFORMATION | THREAD_SET_INFORMATION, FALSE, thread.th32ThreadID));
            if (!handle)
                continue;
            FILETIME creation, exit, kernel, user;
            if (GetThreadTimes(handle.get(), &creation, &exit, &kernel, &user))
                ++opened;
        } while (Thread32Next(snapshot.get(), &thread));
    }
    return opened;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fwprintf(stderr, L"usage: cycle_floor -exe NAME [-period MS] [-cycles N]\n");
        return 2;
    }
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    for (unsigned long cycle = 1; options.cycles == 0 || cycle <= options.cycles; ++cycle) {
        const unsigned long opened = RunCycle(options.exe);
        std::printf("cycle %lu threads %lu\n", cycle, opened);
        std::fflush(stdout);
        Sleep(options.period);
    }
    return 0;
}

// Leans on the service's status pipe from outside, for the end-to-end tests:
//   status_probe.exe connect N    N readers that connect and leave at once
//   status_probe.exe garbage N    N readers that try to write garbage; prints
//                                 how many writes the pipe took (exit 0: none)
//   status_probe.exe squat        takes the pipe's name before the service
//                                 does, prints "holding" and keeps it until
//                                 it is ended
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "common/status_wire.h"

namespace {

HANDLE Connect(DWORD access)
{
    for (int tries = 0; tries < 100; ++tries) {
        HANDLE pipe = CreateFileW(kStatusPipeName, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY)
            return pipe;
        WaitNamedPipeW(kStatusPipeName, 2000);
    }
    return INVALID_HANDLE_VALUE;
}

int ConnectAndLeave(int count)
{
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        HANDLE pipe = Connect(GENERIC_READ);
        if (pipe == INVALID_HANDLE_VALUE)
            ++failed;
        else
            CloseHandle(pipe);
    }
    std::wprintf(L"connections failed %d\n", failed);
    return failed ? 1 : 0;
}

// Asks for write access first; where that is refused, as Windows refuses it,
// a read-only handle tries the write instead.
int WriteGarbage(int count)
{
    static const char garbage[] = "\x00\xffVMST\x01\x00\x00\x00\xff\xff\xff\x7f garbage that is no request";
    int accepted = 0, opened = 0;
    for (int i = 0; i < count; ++i) {
        HANDLE pipe = Connect(GENERIC_READ | GENERIC_WRITE);
        if (pipe == INVALID_HANDLE_VALUE)
            pipe = Connect(GENERIC_READ);
        if (pipe == INVALID_HANDLE_VALUE)
            continue;
        ++opened;
        DWORD written = 0;
        if (WriteFile(pipe, garbage, static_cast<DWORD>(sizeof(garbage) - 1 - (i % 7)), &written, nullptr))
            ++accepted;
        CloseHandle(pipe);
    }
    std::wprintf(L"opened %d writes accepted %d\n", opened, accepted);
    return accepted || opened != count ? 1 : 0;
}

// Another program holding the name: the pipe made first, never served.
int Squat()
{
    HANDLE pipe = CreateNamedPipeW(kStatusPipeName, PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE, 1, 4096, 0, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::wprintf(L"not holding: error %lu\n", GetLastError());
        return 1;
    }
    std::wprintf(L"holding\n");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && std::wcscmp(argv[1], L"squat") == 0)
        return Squat();
    if (argc == 3) {
        const int number = _wtoi(argv[2]);
        if (std::wcscmp(argv[1], L"connect") == 0)
            return ConnectAndLeave(number);
        if (std::wcscmp(argv[1], L"garbage") == 0)
            return WriteGarbage(number);
    }
    std::fwprintf(stderr, L"usage: status_probe connect N | garbage N | squat\n");
    return 2;
}

// Times a service's stop as the SCM sees it, for the end-to-end tests:
//   stop_timer NAME          asks the running service to stop
//   stop_timer NAME -start   starts it first and asks it to stop the moment
//                            it reports that it runs
// Prints "stopped in N ms", counted from the stop request to the first
// SERVICE_STOPPED the SCM reports, and exits 0. A failed call, or no stop
// within two minutes, prints one line and exits 1. Timed inside one
// process, so the time Wine takes to start programs does not count.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "common/win32/unique_handle.h"

namespace {

constexpr ULONGLONG kGiveUpMs = 120000;

int Fail(const char* what)
{
    std::printf("%s failed (error %lu)\n", what, GetLastError());
    return 1;
}

// Polls the service's state until it is `state`; false at the deadline.
bool WaitForState(SC_HANDLE service, DWORD state, ULONGLONG deadline)
{
    SERVICE_STATUS status = {};
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != state) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(1);
    }
    return status.dwCurrentState == state;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const bool start = argc == 3 && std::wcscmp(argv[2], L"-start") == 0;
    if (argc != 2 && !start) {
        std::fwprintf(stderr, L"usage: stop_timer NAME [-start]\n");
        return 2;
    }
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return Fail("OpenSCManager");
    UniqueScHandle service(OpenServiceW(manager.get(), argv[1], SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service)
        return Fail("OpenService");
    if (start) {
        if (!StartServiceW(service.get(), 0, nullptr))
            return Fail("StartService");
        if (!WaitForState(service.get(), SERVICE_RUNNING, GetTickCount64() + kGiveUpMs))
            return Fail("waiting for SERVICE_RUNNING");
    }
    const ULONGLONG asked = GetTickCount64();
    SERVICE_STATUS status = {};
    // Wine's SCM may lose the answer of a service that ends at once after
    // its stop (a broken pipe); its state tells all the same.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE &&
        GetLastError() != ERROR_BROKEN_PIPE)
        return Fail("ControlService");
    if (!WaitForState(service.get(), SERVICE_STOPPED, asked + kGiveUpMs))
        return Fail("waiting for SERVICE_STOPPED");
    std::printf("stopped in %llu ms\n", GetTickCount64() - asked);
    return 0;
}

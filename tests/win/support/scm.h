#pragma once
// Waiting on the SCM: a deleted service's name is free only once the SCM
// has let go of it (its process ended, every handle closed).
#include <windows.h>

#include "common/win32/unique_handle.h"
#include "tests/win/support/wait.h"

inline bool WaitUntilServiceGone(const wchar_t* name, DWORD milliseconds)
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    return WaitUntil(milliseconds, [&] {
        UniqueScHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
        return !service && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    });
}

#pragma once
// A service registered with Wine's SCM for one test, usually the tools'
// stand-in service (tools/standin_service.cpp) with a behaviour, and gone
// again, stopped and deleted, whatever the test left behind.
#include <windows.h>

#include <string>

#include "common/win32/unique_handle.h"
#include "tests/win/support/scm.h"
#include "tests/win/support/wait.h"
#include "tests/win/tray/test_paths.h"
#include "tools/standin_service.h"

// The service's current state, or 0 when it cannot be read.
inline DWORD QueryServiceStateOf(const wchar_t* name)
{
    UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(manager ? OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS status = {};
    return service && QueryServiceStatus(service.get(), &status) ? status.dwCurrentState : 0;
}

// The stand-in's command line with a behaviour ("run", "held-stop", ...).
inline std::wstring StandInCommand(const std::wstring& behaviour)
{
    return L"\"" + TestBinFolder() + L"\\standin_service.exe\" " + behaviour;
}

class CTestService {
public:
    CTestService(const wchar_t* name, const std::wstring& command) : m_name(name)
    {
        UniqueScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (manager)
            m_hService.reset(CreateServiceW(manager.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr,
                                            nullptr, nullptr, nullptr, nullptr));
        // A held transition lasts until the test lets it go on.
        m_hProceed.reset(CreateEventW(nullptr, TRUE, FALSE, kStandinProceedEventName));
        ResetEvent(m_hProceed.get());
    }

    ~CTestService()
    {
        if (!m_hService)
            return;
        Proceed();
        // A pending start cannot be stopped: let it finish first.
        WaitUntil(15000, [&] { return State() != SERVICE_START_PENDING; });
        SERVICE_STATUS status = {};
        if (State() == SERVICE_RUNNING)
            ControlService(m_hService.get(), SERVICE_CONTROL_STOP, &status);
        WaitUntil(15000, [&] { return State() == SERVICE_STOPPED; });
        DeleteService(m_hService.get());
        // The name is free only once the SCM has let go of the deleted
        // service; the next test may register it again.
        m_hService.reset();
        WaitUntilServiceGone(m_name.c_str(), 15000);
    }

    CTestService(const CTestService&) = delete;
    CTestService& operator=(const CTestService&) = delete;

    bool Registered() const { return static_cast<bool>(m_hService); }
    DWORD State() const { return QueryServiceStateOf(m_name.c_str()); }
    bool WaitForState(DWORD state, DWORD milliseconds) const
    {
        return WaitUntil(milliseconds, [&] { return State() == state; });
    }

    // Started directly, and running.
    bool Start() const
    {
        return StartServiceW(m_hService.get(), 0, nullptr) && WaitForState(SERVICE_RUNNING, 20000);
    }

    // Lets a held start or stop of the stand-in go on.
    void Proceed() const { SetEvent(m_hProceed.get()); }

private:
    std::wstring m_name;
    UniqueScHandle m_hService;
    UniqueKernelHandle m_hProceed;
};

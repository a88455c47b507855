#include "tray/service_client.h"

#include "common/product.h"
#include "common/win32/service_control.h"

namespace {

// Each call asks for the rights it uses and no more: the manager only to
// open the service by name, the service to read its status and, to start or
// stop it, that one right besides (which needs the administrator rights the
// tray program runs with).
constexpr DWORD kManagerAccess = SC_MANAGER_CONNECT;
constexpr DWORD kQueryAccess = SERVICE_QUERY_STATUS;
constexpr DWORD kStartAccess = SERVICE_START | SERVICE_QUERY_STATUS;
constexpr DWORD kStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;

// Opens fresh handles with the query rights, reads the state, closes them.
bool ServiceStateIs(const wchar_t* serviceName, DWORD wanted)
{
    OpenedService opened = OpenScService(serviceName, kManagerAccess, kQueryAccess);
    DWORD state = 0;
    return opened.hService && QueryServiceState(opened.hService.get(), state) && state == wanted;
}

// Opens the service with the rights of a start or a stop and reads its state.
bool OpenForControl(const wchar_t* serviceName, DWORD serviceAccess, OpenedService& opened, DWORD& state)
{
    opened = OpenScService(serviceName, kManagerAccess, serviceAccess);
    return opened.hService && QueryServiceState(opened.hService.get(), state);
}

} // namespace

bool IsServiceRunning(const wchar_t* serviceName) { return ServiceStateIs(serviceName, SERVICE_RUNNING); }

bool StartServiceAndWait(const wchar_t* serviceName, const ServiceWaitPlan& plan)
{
    OpenedService opened;
    DWORD state = 0;
    if (!OpenForControl(serviceName, kStartAccess, opened, state))
        return false;
    if (state != SERVICE_START_PENDING && state != SERVICE_RUNNING &&
        !StartServiceW(opened.hService.get(), 0, nullptr))
        return false;

    WaitByPlan(plan, [serviceName] { return IsServiceRunning(serviceName); });
    // A start still pending is left to the service, but one that it has
    // already given up (stopped again) is a failed start.
    return !(QueryServiceState(opened.hService.get(), state) && state == SERVICE_STOPPED);
}

bool StopServiceAndWait(const wchar_t* serviceName, const ServiceWaitPlan& plan)
{
    OpenedService opened;
    DWORD state = 0;
    if (!OpenForControl(serviceName, kStopAccess, opened, state))
        return false;
    if (state != SERVICE_STOPPED && state != SERVICE_STOP_PENDING) {
        SERVICE_STATUS status = {};
        if (!ControlService(opened.hService.get(), SERVICE_CONTROL_STOP, &status))
            return false;
    }

    return WaitByPlan(plan, [serviceName] { return ServiceStateIs(serviceName, SERVICE_STOPPED); });
}

bool IsServiceRunning() { return IsServiceRunning(kServiceName); }
bool StartServiceAndWait() { return StartServiceAndWait(kServiceName, kStartWaitPlan); }
bool StopServiceAndWait() { return StopServiceAndWait(kServiceName, kStopWaitPlan); }

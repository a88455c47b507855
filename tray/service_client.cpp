#include "tray/service_client.h"

#include "common/product.h"
#include "common/win32/service_control.h"

namespace {

// Querying needs only read rights; starting and stopping need the
// administrator rights that the tray program runs with.
constexpr DWORD kQueryManagerAccess = SC_MANAGER_CONNECT | STANDARD_RIGHTS_READ;
constexpr DWORD kQueryServiceAccess = SERVICE_QUERY_STATUS | SERVICE_INTERROGATE;
constexpr DWORD kControlManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
constexpr DWORD kControlServiceAccess = SERVICE_ALL_ACCESS;
static_assert(kQueryManagerAccess == 0x20001 && kQueryServiceAccess == 0x84);
static_assert(kControlManagerAccess == 0x25 && kControlServiceAccess == 0xF01FF);

// Opens fresh handles with the query rights, reads the state, closes them.
bool ServiceStateIs(const wchar_t* serviceName, DWORD wanted)
{
    OpenedService opened = OpenScService(serviceName, kQueryManagerAccess, kQueryServiceAccess);
    DWORD state = 0;
    return opened.hService && QueryServiceState(opened.hService.get(), state) && state == wanted;
}

// Opens the service with the start-and-stop rights and reads its state.
bool OpenForControl(const wchar_t* serviceName, OpenedService& opened, DWORD& state)
{
    opened = OpenScService(serviceName, kControlManagerAccess, kControlServiceAccess);
    return opened.hService && QueryServiceState(opened.hService.get(), state);
}

} // namespace

bool IsServiceRunning(const wchar_t* serviceName) { return ServiceStateIs(serviceName, SERVICE_RUNNING); }

bool StartServiceAndWait(const wchar_t* serviceName, const ServiceWaitPlan& plan)
{
    OpenedService opened;
    DWORD state = 0;
    if (!OpenForControl(serviceName, opened, state))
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
    if (!OpenForControl(serviceName, opened, state))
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

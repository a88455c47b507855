#include "tray/service_client.h"

#include "common/win32/unique_handle.h"

namespace {

// Querying needs only read rights; starting and stopping need the
// administrator rights that the tray program runs with.
constexpr DWORD kQueryManagerAccess = SC_MANAGER_CONNECT | STANDARD_RIGHTS_READ;
constexpr DWORD kQueryServiceAccess = SERVICE_QUERY_STATUS | SERVICE_INTERROGATE;
constexpr DWORD kControlManagerAccess = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
constexpr DWORD kControlServiceAccess = SERVICE_ALL_ACCESS;
static_assert(kQueryManagerAccess == 0x20001 && kQueryServiceAccess == 0x84);
static_assert(kControlManagerAccess == 0x25 && kControlServiceAccess == 0xF01FF);

struct OpenedService {
    UniqueScHandle hManager;
    UniqueScHandle hService;
};

bool OpenNamedService(const wchar_t* serviceName, DWORD managerAccess, DWORD serviceAccess, OpenedService& opened)
{
    opened.hManager.reset(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, managerAccess));
    if (!opened.hManager)
        return false;
    opened.hService.reset(OpenServiceW(opened.hManager.get(), serviceName, serviceAccess));
    return static_cast<bool>(opened.hService);
}

bool QueryState(SC_HANDLE hService, DWORD& state)
{
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(hService, &status))
        return false;
    state = status.dwCurrentState;
    return true;
}

// Opens fresh handles with the query rights, reads the state, closes them.
bool ServiceStateIs(const wchar_t* serviceName, DWORD wanted)
{
    OpenedService opened;
    DWORD state = 0;
    return OpenNamedService(serviceName, kQueryManagerAccess, kQueryServiceAccess, opened) &&
           QueryState(opened.hService.get(), state) && state == wanted;
}

// Opens the service with the start-and-stop rights and reads its state.
bool OpenForControl(const wchar_t* serviceName, OpenedService& opened, DWORD& state)
{
    return OpenNamedService(serviceName, kControlManagerAccess, kControlServiceAccess, opened) &&
           QueryState(opened.hService.get(), state);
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

    Sleep(plan.firstSleepMs);
    for (unsigned poll = 0; poll < plan.maxPolls; ++poll) {
        Sleep(plan.pollSleepMs);
        if (IsServiceRunning(serviceName))
            break;
    }
    // A start still pending is left to the service, but one that it has
    // already given up (stopped again) is a failed start.
    return !(QueryState(opened.hService.get(), state) && state == SERVICE_STOPPED);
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

    Sleep(plan.firstSleepMs);
    for (unsigned poll = 0; poll < plan.maxPolls; ++poll) {
        Sleep(plan.pollSleepMs);
        if (ServiceStateIs(serviceName, SERVICE_STOPPED))
            return true;
    }
    return false;
}

bool IsServiceRunning() { return IsServiceRunning(kVelmoServiceName); }
bool StartServiceAndWait() { return StartServiceAndWait(kVelmoServiceName, kStartWaitPlan); }
bool StopServiceAndWait() { return StopServiceAndWait(kVelmoServiceName, kStopWaitPlan); }

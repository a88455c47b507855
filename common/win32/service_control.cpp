#include "common/win32/service_control.h"

UniqueScHandle OpenScManager(DWORD managerAccess)
{
    return UniqueScHandle(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, managerAccess));
}

OpenedService OpenScService(const wchar_t* serviceName, DWORD managerAccess, DWORD serviceAccess)
{
    OpenedService opened;
    opened.hManager = OpenScManager(managerAccess);
    if (opened.hManager)
        opened.hService.reset(OpenServiceW(opened.hManager.get(), serviceName, serviceAccess));
    return opened;
}

bool QueryServiceState(SC_HANDLE hService, DWORD& state)
{
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(hService, &status))
        return false;
    state = status.dwCurrentState;
    return true;
}

// velmosvc: run by the SCM it is the service; from a console, -install and
// -remove register it and remove it, -status shows what it does, -explain
// what it would do, -config its settings, -set changes one and -topology
// shows the machine's processors.
#include <windows.h>

#include <cstdio>

#include "common/diag.h"
#include "common/product.h"
#include "service/command_line.h"
#include "service/config_command.h"
#include "service/explain_command.h"
#include "service/installer.h"
#include "service/status_command.h"
#include "service/topology_command.h"
#include "service/velmorin_service.h"

namespace {

// How long the worker and the watcher get to end once the dispatcher has
// returned: the rest of one engine cycle, or one call of the watcher to the
// SCM.
constexpr DWORD kRoutinesEndMs = 60000;

DWORD RunAsService()
{
    wprintf(L"Parameters:\n");
    wprintf(L" -install  to install the service.\n");
    wprintf(L" -remove   to remove the service.\n");
    wprintf(L" -status   to show what the service is doing (-status -json for scripts).\n");
    wprintf(L" -explain  [seconds] to show what the service would do, changing nothing.\n");
    wprintf(L" -config   to show every setting: as stored, and as the service uses it.\n");
    wprintf(L" -set      NAME VALUE to change one setting (as an administrator).\n");
    wprintf(L" -topology to show the machine's processors and the presets (-topology -json for scripts).\n");
    CVelmorinService service;
    const bool ran = CServiceBase::RunService(service);
    const DWORD error = ran ? NO_ERROR : GetLastError();
    if (!service.EndRoutines(kRoutinesEndMs)) {
        // Destroying the service under a routine that still uses it would be
        // worse than this: a thread it pinned is restored at the next start.
        DebugPrint(L"ERROR Service routines still running after %u ms; ending the process",
                   static_cast<unsigned>(kRoutinesEndMs));
        ExitProcess(ERROR_TIMEOUT);
    }
    if (!ran) {
        wprintf(L"Service failed to run w/err 0x%08lx\n", static_cast<unsigned long>(error));
        return error;
    }
    return NO_ERROR;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const ServiceCommand command = ParseServiceCommand(argc > 1 ? argv[1] : nullptr);
    const wchar_t* option = argc > 2 ? argv[2] : nullptr;
    // A script reading -status -json or -topology -json gets the object
    // alone on standard output; the banner goes to standard error then.
    bool json = false;
    const bool readsJson = command == ServiceCommand::Status || command == ServiceCommand::Topology;
    FILE* banner = readsJson && ParseStatusOption(option, json) && json ? stderr : stdout;
    fwprintf(banner, L"\n %ls Service: keeps the busiest threads on the prioritized processors", kProductName);
    fwprintf(banner, L"\n build %ls prototype %hs\n\n", APP_VERSION, __DATE__);
    fflush(banner);

    switch (command) {
    case ServiceCommand::RunService: return static_cast<int>(RunAsService());
    case ServiceCommand::Install: return static_cast<int>(InstallService());
    case ServiceCommand::Remove: return static_cast<int>(RemoveService());
    case ServiceCommand::Status: return static_cast<int>(ShowStatus(option));
    case ServiceCommand::Explain: return static_cast<int>(ExplainEngine(option));
    case ServiceCommand::Config: return static_cast<int>(ShowConfig());
    case ServiceCommand::Set: return static_cast<int>(SetSetting(option, argc > 3 ? argv[3] : nullptr));
    case ServiceCommand::Topology: return static_cast<int>(ShowTopology(option));
    case ServiceCommand::RemoveProfile: return static_cast<int>(RemoveProfileCommand(option));
    case ServiceCommand::Unknown: break;
    }
    // Nothing is printed for an unknown switch, but it is not a success.
    return ERROR_INVALID_PARAMETER;
}

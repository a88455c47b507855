#include <cstdint>
#include <string>

#include "common/diag.h"
#include "common/product.h"
#include "common/win32/settings_store.h"
#include "engine/thread_prioritizer.h"
#include "service/pin_journal_store.h"
#include "service/setting_types.h"
#include "service/velmorin_service.h"

void ServiceWorkerThread(CVelmorinService* service)
{
    DebugPrint(L"Service Worker Thread");
    // Read fresh at every start: a change takes effect at the next start.
    CSettingsStore settings(HKEY_LOCAL_MACHINE);

    // Whatever is absent goes to the engine as 0, false or empty text; the
    // engine puts its own defaults in their place.
    bool enableDLM = false;
    settings.ReadBool(kEnableDlmValueName, enableDLM);
    DebugPrint(L"DLM is %ls", enableDLM ? L"ENABLED" : L"DISABLED");

    std::uint64_t prioritizedAffinity = 0;
    settings.ReadAffinityMask(prioritizedAffinity);
    DebugPrint(L"Service thread starting with prioritized affinity of %I64x", prioritizedAffinity);

    DWORD threadCount = 0;
    settings.ReadDword(kThreadCountValueName, threadCount);
    DebugPrint(L"Service thread starting with thread count of %u", threadCount);

    DWORD refreshRate = 0;
    settings.ReadDword(kRefreshRateValueName, refreshRate);
    DebugPrint(L"Service thread starting with refresh rate of %u", refreshRate);

    bool applyNumaFix = false;
    settings.ReadBool(kApplyNumaFixValueName, applyNumaFix);
    DebugPrint(L"Service thread starting with NUMA fix setting being %ls", applyNumaFix ? L"APPLIED" : L"not applied");

    std::wstring inclusions;
    if (settings.ReadString(kInclusionsValueName, inclusions))
        DebugPrint(L"Loaded inclusion pattern %ls", inclusions.c_str());
    std::wstring exclusions;
    if (settings.ReadString(kExclusionsValueName, exclusions))
        DebugPrint(L"Loaded exclusion pattern %ls", exclusions.c_str());
    // Settings that cannot work as meant are also event-log warnings.
    const auto toEventLog = [service](const std::wstring& text) {
        service->LogEvent(text.c_str(), EVENTLOG_WARNING_TYPE);
    };
    WarnAboutStoredTypes(settings, toEventLog);

    // A service process that was killed left its pinned threads pinned:
    // they get the full mask back before this run pins anything.
    ReplayPinJournal(service->PinJournal());

    // The engine object lives until the process ends; a service stop ends
    // its run, not the object.
    auto* prioritizer = new CThreadPrioritizer(service->EngineOs(), applyNumaFix, enableDLM, refreshRate, threadCount,
                                               prioritizedAffinity, inclusions, exclusions);
    prioritizer->SetPinJournal(&service->PinJournal());
    prioritizer->SetSettingWarningHandler(toEventLog);
    prioritizer->Run(service->StopEvent());

    DebugPrint(L"Service Worker Thread ending");
    SetEvent(service->FinishedEvent());
}

#include <thread>

#include "common/diag.h"
#include "common/win32/unique_handle.h"
#include "common/win32/settings_store.h"
#include "engine/thread_prioritizer.h"
#include "service/read_settings.h"
#include "service/pin_journal_store.h"
#include "service/setting_types.h"
#include "service/settings_watch.h"
#include "service/velmorin_service.h"

void ServiceWorkerThread(CVelmorinService* service)
{
    DebugPrint(L"Service Worker Thread");
    // Read fresh at every start; changes while it runs come from the watcher.
    CSettingsStore settings(HKEY_LOCAL_MACHINE);
    const EngineSettings s = ReadEngineSettings(settings);
    // Settings that cannot work as meant are also event-log warnings.
    const auto toEventLog = [service](const std::wstring& text) {
        service->LogEvent(text.c_str(), EVENTLOG_WARNING_TYPE);
    };
    WarnAboutStoredTypes(settings, toEventLog);

    // A service process that was killed left its pinned threads pinned:
    // they get the full mask back before this run pins anything.
    ReplayPinJournal(service->EngineOs(), service->PinJournal(), service->StopEvent());

    // The engine object lives until the process ends; a service stop ends
    // its run, not the object.
    auto* prioritizer = new CThreadPrioritizer(service->EngineOs(), s);
    prioritizer->SetPinJournal(&service->PinJournal());
    prioritizer->SetSettingWarningHandler(toEventLog);
    CStatusBoard& board = service->StatusBoard();
    prioritizer->SetStatusObserver([&board](const EngineStatus& status) { board.Publish(status); });
    // Changes to the key reach the engine while it runs, from a thread that
    // ends with the run.
    prioritizer->SetSettingsChangeHandler([service](const std::wstring& text) {
        service->LogEvent(text.c_str(), EVENTLOG_INFORMATION_TYPE);
    });
    UniqueKernelHandle runEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread watcher;
    if (runEnded)
        watcher = std::thread(WatchSettingsKey, service->StopEvent(), runEnded.get(),
                              [prioritizer](const EngineSettings& stored) { prioritizer->RequestSettings(stored); },
                              toEventLog);
    else
        DebugPrint(L"ERROR Settings are not watched: CreateEvent failed w/err 0x%08lx", GetLastError());
    const bool stopped = prioritizer->Run(service->StopEvent());
    if (watcher.joinable()) {
        SetEvent(runEnded.get());
        watcher.join();
    }
    // A run that ended on its own left its reason on the board: it stays
    // there for the readers until the service stops.
    if (stopped)
        board.Clear();

    DebugPrint(L"Service Worker Thread ending");
    SetEvent(service->FinishedEvent());
}

#pragma once
// The velmosvc service: runs the prioritizer engine on a worker thread with
// the stored settings and keeps AMD's DLM service stopped on another.
#include <windows.h>

#include <atomic>
#include <memory>

#include "common/product.h"
#include "common/win32/unique_handle.h"
#include "engine/engine_os.h"
#include "service/log_file.h"
#include "service/pin_journal_store.h"
#include "service/service_base.h"
#include "service/status_board.h"

class CVelmorinService : public CServiceBase {
public:
    // The service as the SCM runs it: from its start on it also keeps the
    // log file under ProgramData.
    CVelmorinService();
    ~CVelmorinService() override;

    HANDLE StopEvent() const { return m_hStopEvent.get(); }
    HANDLE FinishedEvent() const { return m_hFinishedEvent.get(); }
    IEngineOs& EngineOs() const { return m_EngineOs; }
    CRegistryPinJournal& PinJournal() { return m_PinJournal; }
    CStatusBoard& StatusBoard() { return m_StatusBoard; }

    // The dispatcher returns once SERVICE_STOPPED is reported, also after a
    // shutdown or a failed start, while the worker or the watcher may still
    // run. This stops them and waits until neither uses the object any more.
    // False when they outlast the time given. Call it once, after RunService.
    bool EndRoutines(DWORD milliseconds);

protected:
    // For tests: the engine on another OS interface, the journal elsewhere.
    CVelmorinService(IEngineOs& engineOs, std::wstring journalKeyPath);

    void OnStart(DWORD argc, wchar_t** argv) override;
    void OnStop() override;

    UniqueKernelHandle m_hFinishedEvent; // set by the worker when the engine has returned
    UniqueKernelHandle m_hStopEvent;     // set by OnStop; the engine and the watcher wait on it

private:
    using Routine = void (*)(CVelmorinService*);
    struct WorkItem {
        Routine routine;
        CVelmorinService* service;
    };
    static void QueueWorkItem(Routine routine, CVelmorinService* service);
    static DWORD WINAPI WorkItemProc(void* context);
    void ReleaseRoutine();

    IEngineOs& m_EngineOs;
    CRegistryPinJournal m_PinJournal;
    CStatusBoard m_StatusBoard;
    DWORD m_EventError = NO_ERROR; // why an event could not be made; fails the start
    // Queued routines still running, plus one held until EndRoutines.
    std::atomic<long> m_Routines{1};
    UniqueKernelHandle m_hRoutinesEnded; // set when that count reaches 0
    bool m_bRoutinesEnded = false;
    // The service as the SCM runs it keeps a log file; the test objects do not.
    bool m_bKeepsLog = false;
    std::unique_ptr<CLogFile> m_pLogFile; // from the start on, until the routines have ended
};

// The routines OnStart queues. Each hands its part only what it needs.

// Reads the settings, runs the engine until the stop event is set, then sets
// the finished event.
void ServiceWorkerThread(CVelmorinService* service);

// Keeps AMD's DLM service stopped until the stop event is set, writing its
// notices to the service's event log.
void ServiceWatchAMDDLMThread(CVelmorinService* service);

// Serves the board's status on the status pipe until the stop event is set.
void ServiceStatusPipeThread(CVelmorinService* service);

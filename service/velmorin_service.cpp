#include "service/velmorin_service.h"

#include <memory>

#include "common/diag.h"
#include "common/product.h"
#include "common/status_wire.h"
#include "engine/win32/win32_engine_os.h"
#include "service/amd_dlm_watcher.h"
#include "service/status_pipe.h"

CVelmorinService::CVelmorinService() : CVelmorinService(GetWin32EngineOs(), PinJournalKeyPath())
{
    m_bKeepsLog = true;
}

CVelmorinService::CVelmorinService(IEngineOs& engineOs, std::wstring journalKeyPath)
    : CServiceBase(kServiceName, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN),
      m_EngineOs(engineOs),
      m_PinJournal(std::move(journalKeyPath))
{
    m_hFinishedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hFinishedEvent)
        m_EventError = GetLastError();
    m_hStopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStopEvent && m_EventError == NO_ERROR)
        m_EventError = GetLastError();
    m_hRoutinesEnded.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hRoutinesEnded && m_EventError == NO_ERROR)
        m_EventError = GetLastError();
}

CVelmorinService::~CVelmorinService()
{
    // An owner that did not wait (a test, an early return) still must not
    // pull the object from under a running routine.
    if (!m_bRoutinesEnded)
        EndRoutines(INFINITE);
    m_hFinishedEvent.reset();
    m_hStopEvent.reset();
}

bool CVelmorinService::EndRoutines(DWORD milliseconds)
{
    m_bRoutinesEnded = true;
    if (m_hStopEvent)
        SetEvent(m_hStopEvent.get());
    // Read before the release: the last routine may end the wait at once.
    HANDLE ended = m_hRoutinesEnded.get();
    if (--m_Routines == 0)
        return true;
    return WaitForSingleObject(ended, milliseconds) == WAIT_OBJECT_0;
}

void CVelmorinService::ReleaseRoutine()
{
    HANDLE ended = m_hRoutinesEnded.get();
    // The owner may destroy the object as soon as the count reaches 0.
    if (--m_Routines == 0)
        SetEvent(ended);
}

void CVelmorinService::OnStart(DWORD, wchar_t**)
{
    if (m_bKeepsLog && !m_pLogFile)
        m_pLogFile = StartServiceLog();
    LogEvent(VELMO_PRODUCT_NAME L" OnStart", EVENTLOG_INFORMATION_TYPE);
    DebugPrint(L"OnStart");
    // Without its events the routines could never be stopped or waited for.
    if (m_EventError != NO_ERROR)
        throw m_EventError;
    QueueWorkItem(ServiceWatchAMDDLMThread, this);
    QueueWorkItem(ServiceWorkerThread, this);
    // The status is for people looking on: without it the service still
    // does its work.
    try {
        QueueWorkItem(ServiceStatusPipeThread, this);
    } catch (DWORD error) {
        DebugPrint(L"ERROR Status pipe not started: %lu", error);
    }
}

void CVelmorinService::OnStop()
{
    LogEvent(VELMO_PRODUCT_NAME L" OnStop", EVENTLOG_INFORMATION_TYPE);
    SetEvent(m_hStopEvent.get());
    if (WaitForSingleObject(m_hFinishedEvent.get(), INFINITE) != WAIT_OBJECT_0)
        throw GetLastError();
}

void CVelmorinService::QueueWorkItem(Routine routine, CVelmorinService* service)
{
    auto item = std::make_unique<WorkItem>(WorkItem{routine, service});
    ++service->m_Routines;
    if (!QueueUserWorkItem(WorkItemProc, item.get(), WT_EXECUTELONGFUNCTION)) {
        const DWORD error = GetLastError();
        service->ReleaseRoutine();
        throw error;
    }
    item.release(); // the callback owns it now
}

DWORD WINAPI CVelmorinService::WorkItemProc(void* context)
{
    std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(context));
    item->routine(item->service);
    CVelmorinService* service = item->service;
    item.reset();
    service->ReleaseRoutine(); // the last use of the service object
    return 0;
}

void ServiceWatchAMDDLMThread(CVelmorinService* service) { WatchAmdDlmService(*service, service->StopEvent()); }

void ServiceStatusPipeThread(CVelmorinService* service)
{
    ServeStatusPipeUntilStopped(kStatusPipeName, service->StatusBoard(), service->StopEvent());
}

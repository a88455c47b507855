#include "service/velmorin_service.h"

#include <memory>

#include "common/diag.h"
#include "service/amd_dlm_watcher.h"

CVelmorinService::CVelmorinService() : CServiceBase(kServiceName, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN)
{
    m_hFinishedEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hFinishedEvent)
        m_EventError = GetLastError();
    m_hStopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStopEvent && m_EventError == NO_ERROR)
        m_EventError = GetLastError();
}

CVelmorinService::~CVelmorinService()
{
    m_hFinishedEvent.reset();
    m_hStopEvent.reset();
}

void CVelmorinService::OnStart(DWORD, wchar_t**)
{
    LogEvent(L"Velmorin OnStart", EVENTLOG_INFORMATION_TYPE);
    DebugPrint(L"OnStart");
    // Without both events the worker could never be stopped.
    if (m_EventError != NO_ERROR)
        throw m_EventError;
    QueueWorkItem(ServiceWatchAMDDLMThread, this);
    QueueWorkItem(ServiceWorkerThread, this);
}

void CVelmorinService::OnStop()
{
    LogEvent(L"Velmorin OnStop", EVENTLOG_INFORMATION_TYPE);
    SetEvent(m_hStopEvent.get());
    if (WaitForSingleObject(m_hFinishedEvent.get(), INFINITE) != WAIT_OBJECT_0)
        throw GetLastError();
}

void CVelmorinService::QueueWorkItem(Routine routine, CVelmorinService* service)
{
    auto item = std::make_unique<WorkItem>(WorkItem{routine, service});
    if (!QueueUserWorkItem(WorkItemProc, item.get(), WT_EXECUTELONGFUNCTION))
        throw GetLastError();
    item.release(); // the callback owns it now
}

DWORD WINAPI CVelmorinService::WorkItemProc(void* context)
{
    std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(context));
    item->routine(item->service);
    return 0;
}

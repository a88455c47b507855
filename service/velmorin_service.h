#pragma once
// The velmosvc service: runs the prioritizer engine on a worker thread with
// the stored settings and keeps AMD's DLM service stopped on another.
#include <windows.h>

#include "common/win32/unique_handle.h"
#include "service/service_base.h"

inline constexpr const wchar_t* kServiceName = L"velmosvc";

class CVelmorinService : public CServiceBase {
public:
    CVelmorinService();
    ~CVelmorinService() override;

    HANDLE StopEvent() const { return m_hStopEvent.get(); }
    HANDLE FinishedEvent() const { return m_hFinishedEvent.get(); }

protected:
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

    DWORD m_EventError = NO_ERROR; // why an event could not be made; fails the start
};

// Reads the settings, runs the engine until the stop event is set, then sets
// the finished event.
void ServiceWorkerThread(CVelmorinService* service);

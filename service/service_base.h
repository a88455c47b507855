#pragma once
// The framework that makes an object a Windows service in its own process:
// the dispatcher connection, the start call, the control requests, the
// status protocol with its checkpoints, and the event-log entries.
#include <windows.h>

#include <functional>

class CServiceBase {
public:
    // Makes `service` the process's service and runs the dispatcher on the
    // calling thread until the service has stopped. False (GetLastError
    // says why) when the process was not started by the SCM.
    static bool RunService(CServiceBase& service);

    CServiceBase(const wchar_t* serviceName, DWORD controlsAccepted);
    CServiceBase(const CServiceBase&) = delete;
    CServiceBase& operator=(const CServiceBase&) = delete;
    virtual ~CServiceBase() = default;

    void LogEvent(const wchar_t* message, WORD type);
    void LogError(const wchar_t* operation, DWORD error);

protected:
    // Handlers report failure by throwing a Win32 error code (DWORD).
    virtual void OnStart(DWORD argc, wchar_t** argv);
    virtual void OnStop();
    virtual void OnPause() {}
    virtual void OnContinue() {}
    virtual void OnShutdown() {}

    static void WINAPI ServiceMain(DWORD argc, wchar_t** argv);
    static void WINAPI ControlHandler(DWORD control);

    void Start(DWORD argc, wchar_t** argv);
    void Stop();
    void Pause();
    void Continue();
    void Shutdown();
    void ReportStatus(DWORD state, DWORD exitCode = 0);

    // One request: the pending report, the handler, the settled report; when
    // the handler throws, the event and the state to fall back to (either
    // report left out when its state is 0). Nothing escapes to the caller.
    void Transition(DWORD pendingState, const std::function<void()>& handler, DWORD doneState,
                    const wchar_t* operation, const wchar_t* failureText, DWORD failedState,
                    bool failureExitCode = false);

    // The one service of the process, for the entry points the SCM calls
    // without an object. Set by RunService.
    static CServiceBase* s_pService;

private:
    const wchar_t* m_ServiceName;
    SERVICE_STATUS m_Status;
    SERVICE_STATUS_HANDLE m_hStatus = nullptr;
};

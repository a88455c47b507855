/*
 * Runs the real engine for a limited time on an OS layer meant only for reading, and prints after
 * its cycles what it would have done. The duration is checked first, then that the service is
 * stopped, and only then are the settings read and the engine built. One event ends the run,
 * whether Ctrl+C or the timer sets it. The status observer does the printing and keeps the
 * previous status, so that each text can be drawn from two successive ones.
 */
#include "service/explain_command.h"

#include <cstdio>

#include "common/product.h"
#include "common/status_text.h"
#include "common/win32/service_control.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "engine/read_only_engine_os.h"
#include "engine/thread_prioritizer.h"
#include "engine/win32/win32_engine_os.h"
#include "service/command_line.h"
#include "service/read_settings.h"
#include "service/setting_types.h"

namespace {

// Set by Ctrl+C or at the end of the time; the engine's run waits on it.
HANDLE g_hExplainStop = nullptr;

// Windows calls this on a thread of its own. Returning TRUE marks the event as handled, so the
// default handler does not end the process before the run has finished.
BOOL WINAPI StopOnCtrl(DWORD)
{
    SetEvent(g_hExplainStop);
    return TRUE;
}

// Gets the event as its parameter and so does not depend on the global.
void CALLBACK StopOnTime(void* stopEvent, BOOLEAN) { SetEvent(static_cast<HANDLE>(stopEvent)); }

// Two engines would fight over the same threads: the service must be
// stopped, or not installed.
DWORD CheckServiceStopped()
{
    OpenedService opened = OpenScService(kServiceName, SC_MANAGER_CONNECT, SERVICE_QUERY_STATUS);
    if (!opened.hService) {
        // A service that is not installed counts as stopped; other failures refuse the run, since
        // the state is then unknown.
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return NO_ERROR;
        wprintf(L"The state of %ls could not be read w/err 0x%08lx; stop it first, then try again.\n", kServiceName,
                error);
        return error;
    }
    DWORD state = SERVICE_STOPPED;
    if (!QueryServiceState(opened.hService.get(), state)) {
        const DWORD error = GetLastError();
        wprintf(L"The state of %ls could not be read w/err 0x%08lx.\n", kServiceName, error);
        return error;
    }
    // States such as starting or stopping are refused as well, because an engine may still be at
    // work in them.
    if (state != SERVICE_STOPPED) {
        wprintf(L"%ls is running: stop it before -explain, or two engines would fight over the same threads.\n",
                kServiceName);
        return ERROR_SERVICE_ALREADY_RUNNING;
    }
    return NO_ERROR;
}

} // namespace

DWORD ExplainEngine(const wchar_t* secondsArgument)
{
    unsigned seconds = 0;
    if (!ParseExplainSeconds(secondsArgument, seconds)) {
        // The argument is not null here, as a missing one is accepted with the default duration.
        wprintf(L"Unknown duration %ls: give whole seconds from 1 to %u.\n", secondsArgument, kMaxExplainSeconds);
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD error = CheckServiceStopped())
        return error;

    CSettingsStore settings(HKEY_LOCAL_MACHINE);
    const EngineSettings s = ReadEngineSettings(settings);
    wprintf(L"Explaining for %u s with the stored settings; no thread or process is changed.\n", seconds);
    WarnAboutStoredTypes(settings, [](const std::wstring& text) { wprintf(L"Warning: %ls\n", text.c_str()); });

    // Manual reset, so once set it stays set: a Ctrl+C before the engine begins to wait is not
    // lost.
    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) {
        const DWORD error = GetLastError();
        wprintf(L"CreateEvent failed w/err 0x%08lx\n", error);
        return error;
    }
    bool ran = false;
    {
        // The timer, the handler and the global that the handler reads are
        // undone as the block ends, in reverse order and before the event
        // goes, also when the run cannot begin.
        g_hExplainStop = stop.get();
        ScopeExit clearStop([] { g_hExplainStop = nullptr; });
        ConsoleCtrlHandler ctrlHandler = AddConsoleCtrlHandler(StopOnCtrl);
        UniqueTimerQueueTimer timer;
        // The longest duration, 86400 s, gives 86,400,000 ms, which fits in 32 bits. A period of 0
        // makes the timer fire once.
        if (!CreateTimerQueueTimer(timer.put(), nullptr, StopOnTime, stop.get(), seconds * 1000, 0,
                                   WT_EXECUTEONLYONCE)) {
            const DWORD error = GetLastError();
            wprintf(L"CreateTimerQueueTimer failed w/err 0x%08lx\n", error);
            return error;
        }

        CReadOnlyEngineOs readOnly(GetWin32EngineOs());
        CThreadPrioritizer engine(readOnly, s);
        engine.SetSettingWarningHandler([](const std::wstring& text) { wprintf(L"Warning: %ls\n", text.c_str()); });
        // Empty for the first cycle, then the status of the cycle before; the observer holds it by
        // reference.
        EngineStatus before;
        engine.SetStatusObserver([&before](const EngineStatus& now) {
            if (now.runState != EngineRunState::Running) {
                wprintf(L"%ls\n", EngineStoppedText(now).c_str());
                return;
            }
            // The settings, and the reason when nothing is pinned, are printed once, ahead of the
            // first cycle's text.
            if (now.cycles == 1) {
                wprintf(L"%ls\n", SettingsText(now).c_str());
                const std::wstring why = WhyNothingIsPinned(now);
                if (!why.empty())
                    wprintf(L"%ls\n", why.c_str());
                wprintf(L"\n");
            }
            wprintf(L"%ls", ExplainCycleText(before, now).c_str());
            // Output sent to a file or pipe is buffered, so without this the cycles would not show
            // up as they happen.
            fflush(stdout);
            before = now;
        });
        ran = engine.Run(stop.get());
    }
    if (!ran) {
        wprintf(L"The engine could not run with these settings; nothing was changed.\n");
        return ERROR_INVALID_DATA;
    }
    wprintf(L"Done; nothing was changed.\n");
    return NO_ERROR;
}

// Debug-stream monitor: prints every OutputDebugString of every process as
// "<pid>\t<text>" (text escaped to one line) to stdout or a file, until
// "dbwinmon -stop" is run or the console is interrupted.
//   dbwinmon [-o FILE]     capture
//   dbwinmon -stop         end a running capture
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

#include "tools/dbwin/dbwin_monitor.h"

namespace {
constexpr const wchar_t* kStopEventName = L"VelmorinDbwinMonitorStop";
HANDLE g_hStop = nullptr;

BOOL WINAPI OnConsoleCtrl(DWORD)
{
    SetEvent(g_hStop);
    return TRUE;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && wcscmp(argv[1], L"-stop") == 0) {
        UniqueKernelHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEventName));
        if (!stop) {
            fwprintf(stderr, L"dbwinmon: no capture is running\n");
            return 1;
        }
        SetEvent(stop.get());
        return 0;
    }

    FILE* out = stdout;
    if (argc == 3 && wcscmp(argv[1], L"-o") == 0) {
        out = _wfopen(argv[2], L"wb");
        if (!out) {
            fwprintf(stderr, L"dbwinmon: cannot open %ls\n", argv[2]);
            return 1;
        }
    } else if (argc != 1) {
        fwprintf(stderr, L"usage: dbwinmon [-o FILE] | dbwinmon -stop\n");
        return 2;
    }

    UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, kStopEventName));
    g_hStop = stop.get();
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);

    std::mutex lock;
    CDbwinMonitor monitor;
    std::wstring error;
    bool started = monitor.Start(
        [&](const DebugRecord& record) {
            std::lock_guard guard(lock);
            fprintf(out, "%lu\t%s\n", record.pid, EscapeDebugText(record.text).c_str());
            fflush(out);
        },
        error);
    if (!started) {
        fwprintf(stderr, L"dbwinmon: %ls\n", error.c_str());
        return 1;
    }
    // Tells a waiting script that the capture is live.
    fprintf(stderr, "dbwinmon: capturing\n");
    fflush(stderr);
    WaitForSingleObject(stop.get(), INFINITE);
    monitor.Stop();
    if (out != stdout)
        fclose(out);
    return 0;
}

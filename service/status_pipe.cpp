#include "service/status_pipe.h"

#include <sddl.h>

#include <vector>

#include "common/diag.h"
#include "common/status_wire.h"
#include "common/win32/unique_handle.h"

namespace {

// Waits for an overlapped operation on the pipe, for the stop or for the
// time to pass, whichever comes first; an operation still going is cancelled
// and finished, so its OVERLAPPED is free again. True when it completed.
bool Finish(HANDLE pipe, OVERLAPPED& overlapped, HANDLE hStopEvent, DWORD milliseconds, DWORD& error)
{
    const HANDLE waits[2] = {overlapped.hEvent, hStopEvent};
    const DWORD which = WaitForMultipleObjects(2, waits, FALSE, milliseconds);
    if (which != WAIT_OBJECT_0)
        CancelIoEx(pipe, &overlapped);
    DWORD transferred = 0;
    error = GetOverlappedResult(pipe, &overlapped, &transferred, TRUE) ? NO_ERROR : GetLastError();
    return which == WAIT_OBJECT_0;
}

// Starts an overlapped call and finishes it as Finish does. `started` is the
// call's own result.
bool Complete(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, HANDLE hStopEvent, DWORD milliseconds,
              DWORD& error)
{
    if (started) {
        error = NO_ERROR;
        return true;
    }
    error = GetLastError();
    if (error != ERROR_IO_PENDING)
        return false;
    return Finish(pipe, overlapped, hStopEvent, milliseconds, error) && error == NO_ERROR;
}

// One reader: the reply, then a wait until the reader has closed its end, so
// that disconnecting does not throw away what it has not read yet.
void Answer(HANDLE pipe, HANDLE event, const CStatusBoard& board, HANDLE hStopEvent)
{
    const std::vector<std::uint8_t> reply = EncodeStatus(board.Copy());
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event;
    DWORD error = NO_ERROR;
    if (!Complete(pipe, overlapped,
                  WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &overlapped), hStopEvent,
                  kStatusReaderMs, error))
        return;
    // Readers cannot write: this read ends when the reader closes.
    std::uint8_t ignored;
    overlapped = {};
    overlapped.hEvent = event;
    Complete(pipe, overlapped, ReadFile(pipe, &ignored, 1, nullptr, &overlapped), hStopEvent, kStatusReaderMs, error);
}

// Why the pipe is not served: a format with the error code.
struct PipeFailure {
    const wchar_t* format = nullptr;
    DWORD error = NO_ERROR;
    bool operator==(const PipeFailure&) const = default;
};

// Makes the pipe and serves it until the stop (no failure), or fails before
// serving. `recovered` says once that the pipe was made after a failure.
PipeFailure Serve(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent, bool recovered)
{
    UniqueLocalMemory descriptor;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kStatusPipeSddl, SDDL_REVISION_1, &sa.lpSecurityDescriptor,
                                                              nullptr))
        return {L"ERROR Status pipe access list: %lu", GetLastError()};
    descriptor.reset(sa.lpSecurityDescriptor);
    // The first instance: a program that took the name before the service
    // makes this fail instead of sharing the name with it.
    UniqueKernelHandle pipe(CreateNamedPipeW(pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                             1, 64 * 1024, 0, 0, &sa));
    if (!pipe)
        return {L"ERROR Status pipe not created: %lu", GetLastError()};
    UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return {L"ERROR Status pipe event not created: %lu", GetLastError()};
    if (recovered)
        DebugPrint(L"Status pipe made: it is served from now on");
    for (;;) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event.get();
        DWORD error = NO_ERROR;
        const BOOL connected = ConnectNamedPipe(pipe.get(), &overlapped);
        if (!connected && GetLastError() == ERROR_IO_PENDING) {
            if (!Finish(pipe.get(), overlapped, hStopEvent, INFINITE, error))
                return {}; // the stop
        } else {
            error = connected ? NO_ERROR : GetLastError();
        }
        const bool reader = error == NO_ERROR || error == ERROR_PIPE_CONNECTED;
        if (reader)
            Answer(pipe.get(), event.get(), board, hStopEvent);
        DisconnectNamedPipe(pipe.get());
        // A reader that left before it was served (ERROR_NO_DATA) is common;
        // any other failure gets a pause, so that it cannot spin.
        const DWORD pauseMs = reader || error == ERROR_NO_DATA ? 0 : 100;
        if (WaitForSingleObject(hStopEvent, pauseMs) == WAIT_OBJECT_0)
            return {};
    }
}

} // namespace

bool ServeStatusPipe(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent)
{
    const PipeFailure failure = Serve(pipeName, board, hStopEvent, false);
    if (failure.format)
        DebugPrint(failure.format, failure.error);
    return !failure.format;
}

void ServeStatusPipeUntilStopped(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent)
{
    PipeFailure said;
    for (;;) {
        const PipeFailure failure = Serve(pipeName, board, hStopEvent, said.format != nullptr);
        if (!failure.format)
            return;
        // Said when the reason is new, not at every try.
        if (!(failure == said)) {
            DebugPrint(failure.format, failure.error);
            DebugPrint(L"Status pipe: trying again every %lu ms until the service stops", kStatusPipeRetryMs);
            said = failure;
        }
        if (WaitForSingleObject(hStopEvent, kStatusPipeRetryMs) != WAIT_TIMEOUT)
            return;
    }
}

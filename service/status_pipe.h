#pragma once
// The status pipe: every reader that connects gets the board's status as one
// reply, and the pipe is closed. Readers cannot write to it; the service
// reads nothing from them.
#include <windows.h>

#include "service/status_board.h"

// Who may open the pipe: SYSTEM, Administrators and interactive users, for
// reading only; no one over the network.
inline constexpr const wchar_t* kStatusPipeSddl = L"D:P(D;;GA;;;NU)(A;;GR;;;SY)(A;;GR;;;BA)(A;;GR;;;IU)";

// How long one reader may take to read its reply and close.
inline constexpr DWORD kStatusReaderMs = 1000;

// How long the service waits before it tries again to make a pipe it could
// not make. Shorter than a reader waits for a pipe that is not there, so a
// reader that comes while the name is free again is served.
inline constexpr DWORD kStatusPipeRetryMs = 1000;

// Serves until hStopEvent is set. False when the pipe could not be made
// (for one, another program holds its name); one debug-stream line says why.
bool ServeStatusPipe(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent);

// The same, but a pipe that could not be made is tried again every
// kStatusPipeRetryMs until the stop: a name that another program held is
// taken over once that program lets go. Each new reason is said once, and
// so is the pipe made after all.
void ServeStatusPipeUntilStopped(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent);

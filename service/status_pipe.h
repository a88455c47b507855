#pragma once
// The status pipe: every reader that connects gets the board's status as one
// reply, and the pipe is closed. Readers cannot write to it; the service
// reads nothing from them.
#include <windows.h>

#include "service/status_board.h"

class CVelmorinService;

// Who may open the pipe: SYSTEM, Administrators and interactive users, for
// reading only; no one over the network.
inline constexpr const wchar_t* kStatusPipeSddl = L"D:P(D;;GA;;;NU)(A;;GR;;;SY)(A;;GR;;;BA)(A;;GR;;;IU)";

// How long one reader may take to read its reply and close.
inline constexpr DWORD kStatusReaderMs = 1000;

// Serves until hStopEvent is set. False when the pipe could not be made
// (for one, another program holds its name).
bool ServeStatusPipe(const wchar_t* pipeName, const CStatusBoard& board, HANDLE hStopEvent);

// The work-item routine that CVelmorinService queues.
void ServiceStatusPipeThread(CVelmorinService* service);

#pragma once
// Starting and stopping the service wait up to about 31 s: the wait runs on
// a thread of its own, so the window that asked keeps answering meanwhile.
#include <windows.h>

#include "tray/logic/service_request.h"

// Runs StartServiceAndWait or StopServiceAndWait on a new thread, which then
// posts `doneMessage` to hWnd: wParam the request, lParam 1 when the call
// succeeded, else 0. When no thread can be started, the message is posted at
// once with 0.
void RunServiceRequest(HWND hWnd, UINT doneMessage, ServiceRequest request);

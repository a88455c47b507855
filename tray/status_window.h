#pragma once
// The "Velmorin status" window: what the running service does, refreshed
// every second, on a thread of its own. One at a time per process.
#include <windows.h>

#include "common/product.h"
#include "common/win32/status_client.h"

inline constexpr const wchar_t* kStatusWindowClass = VELMO_PRODUCT_NAME L"Status";
inline constexpr const wchar_t* kStatusWindowTitle = VELMO_PRODUCT_NAME L" status";
// Its two controls: the text above and the list of pinned threads.
inline constexpr int IDC_STATUS_TEXT = 1020;
inline constexpr int IDC_STATUS_LIST = 1021;
// Asks the service again every second, unless the last read is still on.
inline constexpr UINT_PTR IDT_STATUS_REFRESH = 33865;

// Where the window gets its reports; tests feed their own.
using StatusReportQuery = StatusReport (*)(DWORD timeoutMs);
extern StatusReportQuery g_pfnQueryStatusReport;

// Runs one status window until it is closed; the parameter is not used.
// When one is open already, it is brought to the front instead and the
// thread ends at once.
DWORD WINAPI StatusWindowThread(LPVOID);

#include "tray/single_window.h"

#include "common/diag.h"

bool ClaimSingleWindow(std::atomic<HWND>& slot, HWND window, const wchar_t* trace)
{
    HWND open = nullptr;
    if (slot.compare_exchange_strong(open, window))
        return true;
    DebugPrint(L"%ls", trace);
    if (IsIconic(open))
        ShowWindowAsync(open, SW_RESTORE);
    SetForegroundWindow(open);
    return false;
}

void ReleaseSingleWindow(std::atomic<HWND>& slot, HWND window)
{
    slot.compare_exchange_strong(window, nullptr);
}

#include "common/win32/trace_tee.h"

#include <windows.h>

#include "common/win32/unique_handle.h"

namespace {
// Shared by the tracing threads, exclusive only while the receiver changes.
SRWLOCK g_TeeLock = SRWLOCK_INIT;
TraceTee g_pfnTee = nullptr;
void* g_pTeeContext = nullptr;
// Set while this thread is inside the receiver: its own failure lines must
// not come back into it (and into its lock).
thread_local bool g_bInTee = false;
} // namespace

void SetTraceTee(TraceTee tee, void* context)
{
    SrwExclusiveLock lock = LockExclusive(g_TeeLock);
    g_pfnTee = tee;
    g_pTeeContext = context;
}

void TeeTrace(std::wstring_view text)
{
    if (g_bInTee)
        return;
    SrwSharedLock lock = LockShared(g_TeeLock);
    if (g_pfnTee) {
        g_bInTee = true;
        g_pfnTee(g_pTeeContext, text);
        g_bInTee = false;
    }
}

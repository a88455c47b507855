#pragma once
// Owner of a WinINet handle (session or request).
#include <windows.h>
#include <wininet.h>

#include "common/win32/unique_handle.h"

struct InternetHandleTraits {
    using Handle = HINTERNET;
    static Handle Invalid() { return nullptr; }
    static bool IsValid(Handle h) { return h != nullptr; }
    static void Close(Handle h) { InternetCloseHandle(h); }
};
using UniqueInternetHandle = UniqueHandle<InternetHandleTraits>;

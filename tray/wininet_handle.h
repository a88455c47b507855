#pragma once
// Owner of a WinINet handle (session or request).
#include <windows.h>
#include <wininet.h>

#include "common/win32/unique_handle.h"

using UniqueInternetHandle = UniqueHandle<NullHandleTraits<HINTERNET, InternetCloseHandle>>;

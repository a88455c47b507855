#include <windows.h>
#include <wininet.h>

#include "common/diag.h"
#include "common/product.h"
#include "tray/update.h"
#include "tray/wininet_handle.h"

namespace {
constexpr DWORD kChunkSize = 0x4000;
}

bool DownloadFile(const wchar_t* url, std::vector<BYTE>& body)
{
    body.clear();
    DebugPrint(L"DownloadFile URL: %ls\n", url);
    UniqueInternetHandle hInternet(
        InternetOpenW(VELMO_PRODUCT_NAME, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!hInternet) {
        DebugPrint(L"\n ERROR: Open Internet 1");
        return false;
    }
    UniqueInternetHandle hUrl(InternetOpenUrlW(hInternet.get(), url, nullptr, 0, INTERNET_FLAG_NO_CACHE_WRITE, 0));
    if (!hUrl) {
        DebugPrint(L"ERROR - AS_ERROR_CONNECT_GENERAL");
        return false;
    }

    // The buffer grows geometrically (vector's growth), so a large installer
    // costs linear time; a failed read ends the body like the end of data.
    DWORD total = 0;
    // The length is 32-bit: a body that would not fit ends where it still does.
    while (total <= MAXDWORD - kChunkSize) {
        body.resize(static_cast<std::size_t>(total) + kChunkSize);
        DWORD received = 0;
        if (!InternetReadFile(hUrl.get(), body.data() + total, kChunkSize, &received) || received == 0)
            break;
        total += received;
    }
    body.resize(total);
    hUrl.reset();
    hInternet.reset();

    DebugPrint(L"Returned download size of %d bytes", static_cast<int>(total));
    return true;
}

// Posts one window message to a top-level window, for tests that act as the
// shell does (a click on a notification balloon, for one):
//   post_message.exe CLASS TITLE MESSAGE WPARAM LPARAM
// Exit code 0 when the window was found and the message posted, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 6) {
        std::fwprintf(stderr, L"usage: post_message CLASS TITLE MESSAGE WPARAM LPARAM\n");
        return 2;
    }
    HWND hWnd = FindWindowW(argv[1], argv[2]);
    if (!hWnd)
        return 1;
    auto number = [](const wchar_t* text) { return std::wcstoull(text, nullptr, 0); };
    BOOL posted = PostMessageW(hWnd, static_cast<UINT>(number(argv[3])), static_cast<WPARAM>(number(argv[4])),
                               static_cast<LPARAM>(number(argv[5])));
    return posted ? 0 : 1;
}

// Test helper: sends a message to the running tray window, as the shell or a
// second instance would.
//   traymsg MESSAGE [WPARAM [LPARAM]]
// MESSAGE is a number or "TaskbarCreated" (the registered shell message).
// Exit code: 0 when sent, 1 when no tray window runs, 2 on bad arguments.
//   traymsg menu-shown
// Exit code 0 when a popup menu is on screen, 1 otherwise.
//   traymsg menu-keys KEY...
// Presses keys (down, up, return) in the shown popup menu. They are
// posted to the menu, which does not depend on which X window has the focus.
// Exit code 0 when posted, 1 when no menu is shown, 2 on an unknown key.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <vector>

namespace {
int PressMenuKeys(int count, wchar_t** names)
{
    static constexpr struct {
        const wchar_t* name;
        WPARAM key;
    } kKeys[] = {{L"down", VK_DOWN}, {L"up", VK_UP}, {L"return", VK_RETURN}};
    std::vector<WPARAM> keys;
    for (int i = 0; i < count; ++i) {
        auto known = std::find_if(std::begin(kKeys), std::end(kKeys),
                                  [&](const auto& k) { return _wcsicmp(k.name, names[i]) == 0; });
        if (known == std::end(kKeys))
            return 2;
        keys.push_back(known->key);
    }
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (!menu || !IsWindowVisible(menu))
        return 1;
    for (WPARAM key : keys) {
        if (!PostMessageW(menu, WM_KEYDOWN, key, 1) || !PostMessageW(menu, WM_KEYUP, key, 0xC0000001))
            return 1;
    }
    return 0;
}

bool ParseNumber(const wchar_t* text, unsigned long long& value)
{
    wchar_t* end = nullptr;
    value = wcstoull(text, &end, 0);
    return end != text && *end == L'\0';
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && wcscmp(argv[1], L"menu-keys") == 0)
        return PressMenuKeys(argc - 2, argv + 2);
    if (argc < 2 || argc > 4) {
        fwprintf(stderr, L"usage: traymsg MESSAGE [WPARAM [LPARAM]] | menu-shown | menu-keys KEY...\n");
        return 2;
    }
    if (argc == 2 && wcscmp(argv[1], L"menu-shown") == 0) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        return menu && IsWindowVisible(menu) ? 0 : 1;
    }
    unsigned long long message = 0, wParam = 0, lParam = 0;
    if (wcscmp(argv[1], L"TaskbarCreated") == 0)
        message = RegisterWindowMessageW(L"TaskbarCreated");
    else if (!ParseNumber(argv[1], message))
        return 2;
    if ((argc > 2 && !ParseNumber(argv[2], wParam)) || (argc > 3 && !ParseNumber(argv[3], lParam)))
        return 2;

    HWND tray = FindWindowW(L"VELMORINW", L"velmorinw");
    if (!tray) {
        fwprintf(stderr, L"traymsg: no tray window\n");
        return 1;
    }
    // Posted, so that a menu or a dialog the message opens does not hold us.
    return PostMessageW(tray, static_cast<UINT>(message), static_cast<WPARAM>(wParam),
                        static_cast<LPARAM>(lParam))
               ? 0
               : 1;
}

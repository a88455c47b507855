// Test host: opens one of velmorinw's dialogs on its own, before and apart
// from the tray program.
//   dialoghost settings [-update-available]   settings dialog; exit code = its result
//   dialoghost affinity MASK                  picker opened with MASK (hex); prints
//                                             "result R mask M" and exits with R
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "tray/affinity_dialog.h"
#include "tray/logic/settings_defaults.h"
#include "tray/res/resource.h"
#include "tray/settings_dialog.h"
#include "tray/update.h"

namespace {
int Usage()
{
    fwprintf(stderr, L"usage: dialoghost settings [-update-available] | dialoghost affinity MASK\n");
    return 64;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    if (!InitCommonControlsEx(&controls)) {
        fwprintf(stderr, L"dialoghost: the link control is not available\n");
        return 70;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);

    if (argc >= 2 && wcscmp(argv[1], L"settings") == 0) {
        g_hUpdateAvailableEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (argc == 3 && wcscmp(argv[2], L"-update-available") == 0)
            SetEvent(g_hUpdateAvailableEvent);
        else if (argc != 2)
            return Usage();
        INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsDlgProc, 0);
        return static_cast<int>(result);
    }

    if (argc == 3 && wcscmp(argv[1], L"affinity") == 0) {
        std::uint64_t mask = 0;
        if (ParseAffinityText(argv[2], mask) != HexParseResult::Ok)
            return Usage();
        INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CPU_AFFINITY), nullptr, AffinityDlgProc,
                                         reinterpret_cast<LPARAM>(&mask));
        wprintf(L"result %d mask %ls\n", static_cast<int>(result), FormatAffinityMask(mask).c_str());
        fflush(stdout);
        return static_cast<int>(result);
    }
    return Usage();
}

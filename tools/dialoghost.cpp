// Test host: opens one of velmorinw's dialogs on its own, before and apart
// from the tray program, and reads dialogs of other processes for scripts.
//   dialoghost settings [-update-available]   settings dialog; exit code = its result
//   dialoghost settings -chip CHIP            the same on the simulated CHIP
//   dialoghost affinity MASK [CHIP]           picker opened with MASK (hex), on this
//                                             machine or the simulated CHIP (a name of
//                                             common/sim/simulated_chips.h); prints
//                                             "result R mask M" and exits with R
//   dialoghost groups PAIRS CHIP              the picker of a selection over every group,
//                                             opened with PAIRS ("0:ff;1:3") on the
//                                             simulated CHIP; prints "result R groups P"
//                                             (P as stored) and exits with R
//   dialoghost status [SAMPLE]                the status window, asking the service, or
//                                             showing SAMPLE: running, stopped,
//                                             not-installed, off or no-answer
//   dialoghost profiles [CHIP]                the profiles dialog, on this machine or the
//                                             simulated CHIP; exit code 0
//   dialoghost settext TITLE ID TEXT          sets the text of control ID of the dialog
//                                             TITLE, as typing it would
//   dialoghost text TITLE ID                  prints the text of control ID of the
//                                             dialog (or status window) TITLE
//   dialoghost point TITLE ID [LEADING [bold]] prints the screen point "X Y" to click
//                                             on control ID: its centre, or the first
//                                             link after the text LEADING (drawn in the
//                                             message font, bold for the status link)
//   dialoghost line TITLE ID INDEX             prints the screen point "X Y" to click on
//                                             line INDEX of drop-down list ID once its
//                                             list is open; exit code 1 before
//   dialoghost painted TITLE                  exit code 0 and the window's screen rectangle
//                                             "X Y WIDTH HEIGHT" once the dialog (or status
//                                             window) TITLE is visible and has painted itself
//                                             and its controls
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "tools/chip_standin.h"
#include "tools/status_samples.h"
#include "tray/affinity_dialog.h"
#include "tray/logic/affinity_field.h"
#include "tray/profiles_dialog.h"
#include "tray/res/resource.h"
#include "tray/settings_dialog.h"
#include "tray/status_window.h"
#include "tray/update.h"

namespace {
int Usage()
{
    fwprintf(stderr, L"usage: dialoghost settings [-update-available | -chip CHIP] | affinity MASK [CHIP] | groups PAIRS CHIP | "
                     L"status [SAMPLE] | "
                     L"profiles [CHIP] | text TITLE ID | settext TITLE ID TEXT | point TITLE ID [LEADING] | "
                     L"line TITLE ID INDEX | painted TITLE\n");
    return 64;
}

HWND FindTitled(const wchar_t* title)
{
    HWND dialog = FindWindowW(L"#32770", title);
    return dialog ? dialog : FindWindowW(kStatusWindowClass, title);
}

HWND FindControl(const wchar_t* title, const wchar_t* id)
{
    HWND dialog = FindTitled(title);
    return dialog ? GetDlgItem(dialog, _wtoi(id)) : nullptr;
}

// A simulated chip's name (ASCII) from the command line; empty for none.
std::string ChipName(const wchar_t* argument)
{
    return argument ? std::string(argument, argument + wcslen(argument)) : std::string();
}

int NoChip(const wchar_t* name)
{
    fwprintf(stderr, L"dialoghost: no simulated chip %ls\n", name);
    return 64;
}

// The sample the status window is fed, for its screenshots.
StatusReport g_sample;

StatusReport SampleReport(DWORD) { return g_sample; }

// WM_GETTEXT reaches controls of other processes, markup of links included.
int PrintText(HWND control)
{
    wchar_t text[1024] = {};
    SendMessageW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    wprintf(L"%ls\n", text);
    return 0;
}

// A link's text starts after the leading text: the status link is drawn in
// the bold message font, the version link in the dialog's own.
int PrintPoint(HWND control, const wchar_t* leading, bool bold)
{
    RECT rect = {};
    GetWindowRect(control, &rect);
    POINT point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    if (leading) {
        NONCLIENTMETRICSW metrics = {};
        metrics.cbSize = sizeof(metrics);
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
        if (bold)
            metrics.lfMessageFont.lfWeight = FW_BOLD;
        UniqueFont font(CreateFontIndirectW(&metrics.lfMessageFont));
        UniqueWindowDc dc = GetWindowDc(nullptr);
        UniqueSelection selected = SelectIntoDc(dc.get().handle, font.get());
        SIZE size = {};
        GetTextExtentPoint32W(dc.get().handle, leading, static_cast<int>(wcslen(leading)), &size);
        point = {rect.left + size.cx + 10, rect.top + size.cy / 2};
    }
    wprintf(L"%ld %ld\n", point.x, point.y);
    return 0;
}
// The open list hangs below the drop-down list's own box, one line after
// another from its top.
int PrintLinePoint(HWND comboBox, int index)
{
    if (!SendMessageW(comboBox, CB_GETDROPPEDSTATE, 0, 0))
        return 1;
    RECT rect = {};
    GetWindowRect(comboBox, &rect);
    const LRESULT lineHeight = SendMessageW(comboBox, CB_GETITEMHEIGHT, 0, 0);
    const long y = rect.bottom + static_cast<long>(lineHeight) * index + static_cast<long>(lineHeight) / 2 + 1;
    wprintf(L"%ld %ld\n", (rect.left + rect.right) / 2, y);
    return 0;
}

BOOL CALLBACK ChildNeedsPaint(HWND child, LPARAM needsPaint)
{
    if (IsWindowVisible(child) && GetUpdateRect(child, nullptr, FALSE))
        *reinterpret_cast<bool*>(needsPaint) = true;
    return TRUE;
}

// Nothing of the dialog or its controls waits to be painted, and the message
// sent last returns only after the dialog's thread has finished the painting
// it was doing.
int PrintPaintedRect(HWND dialog)
{
    bool needsPaint = !IsWindowVisible(dialog) || GetUpdateRect(dialog, nullptr, FALSE);
    EnumChildWindows(dialog, ChildNeedsPaint, reinterpret_cast<LPARAM>(&needsPaint));
    DWORD_PTR result = 0;
    if (needsPaint || !SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &result))
        return 1;
    RECT rect = {};
    GetWindowRect(dialog, &rect);
    wprintf(L"%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    return 0;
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
        const bool onChip = argc == 4 && wcscmp(argv[2], L"-chip") == 0;
        ChipStandIn standIn(ChipName(onChip ? argv[3] : nullptr).c_str());
        if (onChip && !standIn.Active())
            return NoChip(argv[3]);
        if (argc == 3 && wcscmp(argv[2], L"-update-available") == 0)
            SetEvent(g_hUpdateAvailableEvent);
        else if (argc != 2 && !onChip)
            return Usage();
        INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsDlgProc, 0);
        return static_cast<int>(result);
    }

    if ((argc == 3 || argc == 4) && wcscmp(argv[1], L"affinity") == 0) {
        std::uint64_t mask = 0;
        if (ParseAffinityText(argv[2], mask) != HexParseResult::Ok)
            return Usage();
        ChipStandIn standIn(ChipName(argc == 4 ? argv[3] : nullptr).c_str());
        if (argc == 4 && !standIn.Active())
            return NoChip(argv[3]);
        INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CPU_AFFINITY), nullptr, AffinityDlgProc,
                                         reinterpret_cast<LPARAM>(&mask));
        wprintf(L"result %d mask %ls\n", static_cast<int>(result), FormatAffinityMask(mask).c_str());
        fflush(stdout);
        return static_cast<int>(result);
    }
    if (argc == 4 && wcscmp(argv[1], L"groups") == 0) {
        std::vector<GroupAffinity> selection;
        if (!ParseGroupAffinities(argv[2], selection).empty())
            return Usage();
        ChipStandIn standIn(ChipName(argv[3]).c_str());
        if (!standIn.Active())
            return NoChip(argv[3]);
        INT_PTR result = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CPU_AFFINITY), nullptr, GroupAffinityDlgProc,
                                         reinterpret_cast<LPARAM>(&selection));
        wprintf(L"result %d groups %ls\n", static_cast<int>(result), GroupAffinitiesText(selection).c_str());
        fflush(stdout);
        return static_cast<int>(result);
    }
    if (argc >= 2 && argc <= 3 && wcscmp(argv[1], L"status") == 0) {
        if (argc == 3) {
            if (!StatusSample(argv[2], g_sample))
                return Usage();
            g_pfnQueryStatusReport = SampleReport;
        }
        return static_cast<int>(StatusWindowThread(nullptr));
    }
    if ((argc == 2 || argc == 3) && wcscmp(argv[1], L"profiles") == 0) {
        ChipStandIn standIn(ChipName(argc == 3 ? argv[2] : nullptr).c_str());
        if (argc == 3 && !standIn.Active())
            return NoChip(argv[2]);
        return static_cast<int>(ProfilesDialogThread(nullptr));
    }
    if (argc == 4 && wcscmp(argv[1], L"text") == 0) {
        HWND control = FindControl(argv[2], argv[3]);
        return control ? PrintText(control) : 1;
    }
    if (argc == 5 && wcscmp(argv[1], L"settext") == 0) {
        HWND control = FindControl(argv[2], argv[3]);
        return control && SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4])) ? 0 : 1;
    }
    if (argc >= 4 && argc <= 6 && wcscmp(argv[1], L"point") == 0) {
        HWND control = FindControl(argv[2], argv[3]);
        bool bold = argc == 6 && wcscmp(argv[5], L"bold") == 0;
        return control ? PrintPoint(control, argc >= 5 ? argv[4] : nullptr, bold) : 1;
    }
    if (argc == 5 && wcscmp(argv[1], L"line") == 0) {
        HWND control = FindControl(argv[2], argv[3]);
        return control ? PrintLinePoint(control, _wtoi(argv[4])) : 1;
    }
    if (argc == 3 && wcscmp(argv[1], L"painted") == 0) {
        HWND window = FindTitled(argv[2]);
        return window ? PrintPaintedRect(window) : 1;
    }
    return Usage();
}

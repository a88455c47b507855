#include "tray/affinity_dialog.h"

#include <algorithm>
#include <optional>

#include "common/product.h"
#include "common/win32/processor_count.h"
#include "tray/affinity_presets.h"
#include "tray/logic/affinity_field.h"
#include "tray/res/resource.h"
#include "tray/single_window.h"

NumaNodeProcessorMaskQuery g_pfnGetNumaNodeProcessorMask = GetNumaNodeProcessorMask;
SystemInfoQuery g_pfnGetSystemInfo = GetSystemInfo;

namespace {
// Only one picker is open at a time: the settings dialog and a profile's
// edit dialog run theirs on threads of their own, and a second picker
// brings the open one forward instead. So the flag below is the open
// picker's alone.
std::atomic<HWND> g_hOpenPicker{nullptr};
bool g_bAffinitySelectionChanged = false;

constexpr DWORD kMaxProcessorBoxes = 64;
constexpr ULONG kMaxNodeBoxes = 8;

// Read each time: only boxes of processors that exist are used.
DWORD ProcessorBoxCount() { return std::min<DWORD>(ProcessorCount(g_pfnGetSystemInfo), kMaxProcessorBoxes); }

std::uint64_t ProcessorBoxesMask()
{
    const DWORD processors = ProcessorBoxCount();
    return processors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << processors) - 1;
}

ULONG NodeBoxCount()
{
    ULONG highest = 0;
    if (!GetNumaHighestNodeNumber(&highest))
        highest = 0;
    return std::min(highest + 1, kMaxNodeBoxes);
}

std::uint64_t* CallerMask(HWND hDlg)
{
    return reinterpret_cast<std::uint64_t*>(GetWindowLongPtrW(hDlg, GWLP_USERDATA));
}

void ForEachEnabledProcessorBox(HWND hDlg, void (*action)(HWND box))
{
    for (int id = IDC_CPU0; id <= IDC_CPU63; ++id) {
        HWND box = GetDlgItem(hDlg, id);
        if (box && IsWindowEnabled(box))
            action(box);
    }
}

// Every node click re-applies all node boxes: processors of unchecked nodes
// are cleared even when they were ticked one by one.
void ApplyNodeBoxes(HWND hDlg)
{
    DWORD processors = ProcessorBoxCount();
    ULONG nodes = NodeBoxCount();
    for (ULONG node = 0; node < nodes; ++node) {
        ULONGLONG nodeMask = 0;
        if (!g_pfnGetNumaNodeProcessorMask(static_cast<UCHAR>(node), &nodeMask))
            continue;
        if (IsDlgButtonChecked(hDlg, IDC_NODE0 + static_cast<int>(node)) == BST_CHECKED) {
            SetCpuBoxesFromMask(hDlg, nodeMask);
            continue;
        }
        for (DWORD i = 0; i < processors; ++i) {
            if ((nodeMask >> i) & 1)
                CheckDlgButton(hDlg, IDC_CPU0 + static_cast<int>(i), BST_UNCHECKED);
        }
    }
}

std::uint64_t CheckedMask(HWND hDlg)
{
    std::uint64_t mask = 0;
    DWORD processors = ProcessorBoxCount();
    for (DWORD i = 0; i < processors; ++i) {
        if (IsDlgButtonChecked(hDlg, IDC_CPU0 + static_cast<int>(i)) == BST_CHECKED)
            mask |= std::uint64_t{1} << i;
    }
    return mask;
}

void UncheckBox(HWND box) { SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0); }

// The boxes show the chosen preset's processors and nothing else.
void ApplyChosenPreset(HWND hDlg)
{
    if (const std::optional<std::uint64_t> mask = ChosenPresetMask(hDlg, CheckedMask(hDlg))) {
        ForEachEnabledProcessorBox(hDlg, UncheckBox);
        SetCpuBoxesFromMask(hDlg, *mask);
        UncheckNodeBoxes(hDlg);
        g_bAffinitySelectionChanged = true;
    }
    FollowTickedProcessors(hDlg, CheckedMask(hDlg));
}

void Confirm(HWND hDlg)
{
    std::uint64_t mask = CheckedMask(hDlg);
    if (mask == 0) {
        MessageBoxW(hDlg, L"ERROR: You must choose at least one CPU!", VELMO_PRODUCT_NAME, MB_OK | MB_ICONERROR);
        return;
    }
    *CallerMask(hDlg) = mask;
    EndDialog(hDlg, 1);
}

void Close(HWND hDlg)
{
    if (g_bAffinitySelectionChanged &&
        MessageBoxW(hDlg, L"Save changes?", VELMO_PRODUCT_NAME, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
        return;
    }
    *CallerMask(hDlg) = 0;
    EndDialog(hDlg, 0);
}
} // namespace

bool AffinitySelectionChanged() { return g_bAffinitySelectionChanged; }

void SetCpuBoxesFromMask(HWND hDlg, std::uint64_t mask)
{
    DWORD processors = ProcessorBoxCount();
    for (DWORD i = 0; i < processors; ++i) {
        int id = IDC_CPU0 + static_cast<int>(i);
        EnableWindow(GetDlgItem(hDlg, id), TRUE);
        if ((mask >> i) & 1)
            CheckDlgButton(hDlg, id, BST_CHECKED);
    }
}

void UncheckNodeBoxes(HWND hDlg)
{
    ULONG nodes = NodeBoxCount();
    for (ULONG node = 0; node < nodes; ++node)
        CheckDlgButton(hDlg, IDC_NODE0 + static_cast<int>(node), BST_UNCHECKED);
}

INT_PTR CALLBACK AffinityDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Another picker is open: it comes forward and this one ends at once with 0.
        if (!ClaimSingleWindow(g_hOpenPicker, hDlg, L"CPU affinity picker already open, bringing it to the front")) {
            *reinterpret_cast<std::uint64_t*>(lParam) = 0;
            EndDialog(hDlg, 0);
            return TRUE;
        }
        // A fresh picker asks "Save changes?" only after a click in this one.
        g_bAffinitySelectionChanged = false;
        SetWindowLongPtrW(hDlg, GWLP_USERDATA, lParam);
        SetCpuBoxesFromMask(hDlg, *CallerMask(hDlg));
        ULONG nodes = NodeBoxCount();
        for (ULONG node = 0; node < nodes; ++node)
            EnableWindow(GetDlgItem(hDlg, IDC_NODE0 + static_cast<int>(node)), TRUE);
        OpenPresetChooser(hDlg, ProcessorBoxesMask());
        FollowTickedProcessors(hDlg, CheckedMask(hDlg));
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id >= IDC_CPU0 && id <= IDC_CPU63) {
            if (HIWORD(wParam) == BN_CLICKED) {
                g_bAffinitySelectionChanged = true;
                UncheckNodeBoxes(hDlg);
                FollowTickedProcessors(hDlg, CheckedMask(hDlg));
            }
            return FALSE;
        }
        if (id >= IDC_NODE0 && id <= IDC_NODE7) {
            if (HIWORD(wParam) == BN_CLICKED) {
                ApplyNodeBoxes(hDlg);
                FollowTickedProcessors(hDlg, CheckedMask(hDlg));
            }
            return FALSE;
        }
        switch (id) {
        case IDC_PRESET: {
            // While the list is open its selection only browses; the choice
            // is the line it closes on.
            const WORD code = HIWORD(wParam);
            const bool dropped = SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETDROPPEDSTATE, 0, 0);
            if ((code == CBN_SELCHANGE || code == CBN_CLOSEUP) && !dropped)
                ApplyChosenPreset(hDlg);
            return TRUE;
        }
        case IDC_INVERT_SELECTION:
            ForEachEnabledProcessorBox(hDlg, [](HWND box) {
                bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
                SendMessageW(box, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
            });
            UncheckNodeBoxes(hDlg);
            FollowTickedProcessors(hDlg, CheckedMask(hDlg));
            return TRUE;
        case IDC_CLEAR_SELECTION:
            ForEachEnabledProcessorBox(hDlg, UncheckBox);
            UncheckNodeBoxes(hDlg);
            FollowTickedProcessors(hDlg, CheckedMask(hDlg));
            return TRUE;
        case IDOK:
            Confirm(hDlg);
            return TRUE;
        case IDCANCEL:
            PostMessageW(hDlg, WM_CLOSE, 0, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        Close(hDlg);
        return TRUE;
    case WM_DESTROY: {
        ClosePresetChooser(hDlg);
        ReleaseSingleWindow(g_hOpenPicker, hDlg);
        return FALSE;
    }
    }
    return FALSE;
}

void PickAffinityForField(HWND hDlg, int fieldId)
{
    // The field as the settings dialog has always read it: 127 characters.
    wchar_t text[128] = {};
    GetDlgItemTextW(hDlg, fieldId, text, static_cast<int>(std::size(text)));
    std::uint64_t mask = 0; // stays 0 for text that is no mask
    ParseAffinityText(text, mask);
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE));
    const INT_PTR confirmed = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CPU_AFFINITY), hDlg, AffinityDlgProc,
                                              reinterpret_cast<LPARAM>(&mask));
    if (confirmed > 0)
        SetDlgItemTextW(hDlg, fieldId, FormatAffinityMask(mask).c_str());
}

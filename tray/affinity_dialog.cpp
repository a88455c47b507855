#include "tray/affinity_dialog.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>

#include "common/product.h"
#include "common/win32/processor_count.h"
#include "common/win32/processor_topology.h"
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

// The picker's pages, in a property of its window (the window user data
// holds the caller's variable, the dialog's own slot the preset chooser).
// On a machine of several processor groups, for a caller of a selection
// over every group, there is one page of boxes per group: the boxes show
// the page of one group and the others' ticks are kept here. Otherwise
// there are no pages and the boxes are all there is, as they always were.
constexpr const wchar_t* kPagesProperty = L"VelmorinPickerPages";

struct PickerPages {
    bool selectionCaller = false; // the creation parameter is a std::vector<GroupAffinity>
    TopologyResult machine;
    std::vector<std::uint64_t> groups; // each group's processors; empty without pages
    std::vector<std::uint64_t> ticked; // each group's ticks; the shown page's are its boxes
    std::uint16_t shown = 0;
};

PickerPages* PagesOf(HWND hDlg) { return static_cast<PickerPages*>(GetPropW(hDlg, kPagesProperty)); }

// The pages when there are several of them, else null.
PickerPages* SeveralPages(HWND hDlg)
{
    PickerPages* pages = PagesOf(hDlg);
    return pages && pages->groups.size() > 1 ? pages : nullptr;
}

// Read each time: only boxes of processors that exist are used.
DWORD ProcessorBoxCount() { return std::min<DWORD>(ProcessorCount(g_pfnGetSystemInfo), kMaxProcessorBoxes); }

std::uint64_t ProcessorBoxesMask()
{
    const DWORD processors = ProcessorBoxCount();
    return processors >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << processors) - 1;
}

// The processors the boxes stand for now: those of the shown page's group.
std::uint64_t BoxesInUse(HWND hDlg)
{
    const PickerPages* pages = SeveralPages(hDlg);
    return pages ? pages->groups[pages->shown] : ProcessorBoxesMask();
}

// On a machine of several groups the nodes are the topology's, which spans
// every group; otherwise the system's answer, as the boxes always used it.
ULONG NodeBoxCount(HWND hDlg)
{
    if (const PickerPages* pages = SeveralPages(hDlg))
        return std::min<ULONG>(pages->machine.topology.nodeCount, kMaxNodeBoxes);
    ULONG highest = 0;
    if (!GetNumaHighestNodeNumber(&highest))
        highest = 0;
    return std::min(highest + 1, kMaxNodeBoxes);
}

void ForEachEnabledProcessorBox(HWND hDlg, void (*action)(HWND box))
{
    for (int id = IDC_CPU0; id <= IDC_CPU63; ++id) {
        HWND box = GetDlgItem(hDlg, id);
        if (box && IsWindowEnabled(box))
            action(box);
    }
}

std::uint64_t CheckedMask(HWND hDlg)
{
    std::uint64_t mask = 0;
    const std::uint64_t boxes = BoxesInUse(hDlg);
    for (DWORD i = 0; i < kMaxProcessorBoxes; ++i) {
        if ((boxes >> i & 1) && IsDlgButtonChecked(hDlg, IDC_CPU0 + static_cast<int>(i)) == BST_CHECKED)
            mask |= std::uint64_t{1} << i;
    }
    return mask;
}

// The ticked processors of every group, the shown page's from its boxes.
std::vector<GroupAffinity> TickedSelection(HWND hDlg)
{
    PickerPages* pages = SeveralPages(hDlg);
    if (!pages)
        return WholeMachine({CheckedMask(hDlg)});
    pages->ticked[pages->shown] = CheckedMask(hDlg);
    return WholeMachine(pages->ticked);
}

void UncheckBox(HWND box) { SendMessageW(box, BM_SETCHECK, BST_UNCHECKED, 0); }

// The boxes of the shown page as its group's ticks say, each labelled with
// its processor's number on the machine (as -topology numbers them); boxes
// of processors the group lacks are hidden.
void ShowPage(HWND hDlg, const PickerPages& pages)
{
    unsigned number = 0;
    for (std::uint16_t g = 0; g < pages.shown; ++g)
        number += static_cast<unsigned>(std::popcount(pages.groups[g]));
    const std::uint64_t group = pages.groups[pages.shown];
    for (DWORD i = 0; i < kMaxProcessorBoxes; ++i) {
        const int id = IDC_CPU0 + static_cast<int>(i);
        HWND box = GetDlgItem(hDlg, id);
        const bool exists = group >> i & 1;
        if (exists)
            SetWindowTextW(box, (L"CPU " + std::to_wstring(number++)).c_str());
        ShowWindow(box, exists ? SW_SHOW : SW_HIDE);
        EnableWindow(box, exists);
        CheckDlgButton(hDlg, id, (pages.ticked[pages.shown] >> i & 1) ? BST_CHECKED : BST_UNCHECKED);
    }
    SendDlgItemMessageW(hDlg, IDC_PROCESSOR_GROUP, CB_SETCURSEL, pages.shown, 0);
}

// The boxes show `selection` and nothing else.
void ShowSelection(HWND hDlg, const std::vector<GroupAffinity>& selection)
{
    if (PickerPages* pages = SeveralPages(hDlg)) {
        for (std::uint16_t g = 0; g < pages->groups.size(); ++g)
            pages->ticked[g] = MaskInGroup(selection, g) & pages->groups[g];
        ShowPage(hDlg, *pages);
        return;
    }
    ForEachEnabledProcessorBox(hDlg, UncheckBox);
    SetCpuBoxesFromMask(hDlg, MaskInGroup(selection, 0));
}

// Each group's processors of NUMA node `node`, from the topology.
std::vector<GroupAffinity> NodeSelection(const PickerPages& pages, ULONG node)
{
    std::vector<std::uint32_t> processors;
    const CpuTopology& topology = pages.machine.topology;
    for (std::uint32_t p = 0; p < topology.processors.size(); ++p)
        if (topology.processors[p].node == node)
            processors.push_back(p);
    return SelectionOf(topology, processors);
}

// Every node click re-applies all node boxes: processors of unchecked nodes
// are cleared even when they were ticked one by one.
void ApplyNodeBoxes(HWND hDlg)
{
    const ULONG nodes = NodeBoxCount(hDlg);
    if (PickerPages* pages = SeveralPages(hDlg)) {
        TickedSelection(hDlg);
        for (ULONG node = 0; node < nodes; ++node) {
            const bool checked = IsDlgButtonChecked(hDlg, IDC_NODE0 + static_cast<int>(node)) == BST_CHECKED;
            const std::vector<GroupAffinity> selection = NodeSelection(*pages, node);
            for (std::uint16_t g = 0; g < pages->groups.size(); ++g) {
                const std::uint64_t mask = MaskInGroup(selection, g);
                pages->ticked[g] = checked ? pages->ticked[g] | mask : pages->ticked[g] & ~mask;
            }
        }
        ShowPage(hDlg, *pages);
        return;
    }
    const std::uint64_t boxes = BoxesInUse(hDlg);
    for (ULONG node = 0; node < nodes; ++node) {
        ULONGLONG nodeMask = 0;
        if (!g_pfnGetNumaNodeProcessorMask(static_cast<UCHAR>(node), &nodeMask))
            continue;
        if (IsDlgButtonChecked(hDlg, IDC_NODE0 + static_cast<int>(node)) == BST_CHECKED) {
            SetCpuBoxesFromMask(hDlg, nodeMask);
            continue;
        }
        for (DWORD i = 0; i < kMaxProcessorBoxes; ++i) {
            if ((boxes >> i & 1) && ((nodeMask >> i) & 1))
                CheckDlgButton(hDlg, IDC_CPU0 + static_cast<int>(i), BST_UNCHECKED);
        }
    }
}

// "Invert Selection" and "Clear": on a machine of several groups, over
// every group.
void InvertOrClear(HWND hDlg, bool invert)
{
    if (PickerPages* pages = SeveralPages(hDlg)) {
        TickedSelection(hDlg);
        for (std::uint16_t g = 0; g < pages->groups.size(); ++g)
            pages->ticked[g] = invert ? ~pages->ticked[g] & pages->groups[g] : 0;
        ShowPage(hDlg, *pages);
    } else if (invert) {
        ForEachEnabledProcessorBox(hDlg, [](HWND box) {
            bool checked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
            SendMessageW(box, BM_SETCHECK, checked ? BST_UNCHECKED : BST_CHECKED, 0);
        });
    } else {
        ForEachEnabledProcessorBox(hDlg, UncheckBox);
    }
    UncheckNodeBoxes(hDlg);
    FollowTickedProcessors(hDlg, TickedSelection(hDlg));
}

// The boxes show the chosen preset's processors and nothing else.
void ApplyChosenPreset(HWND hDlg)
{
    if (const auto selection = ChosenPresetSelection(hDlg, TickedSelection(hDlg))) {
        ShowSelection(hDlg, *selection);
        UncheckNodeBoxes(hDlg);
        g_bAffinitySelectionChanged = true;
    }
    FollowTickedProcessors(hDlg, TickedSelection(hDlg));
}

// The caller's variable: the confirmed choice, or none.
void AnswerCaller(HWND hDlg, const PickerPages& pages, const std::vector<GroupAffinity>& selection)
{
    const LONG_PTR caller = GetWindowLongPtrW(hDlg, GWLP_USERDATA);
    if (pages.selectionCaller)
        *reinterpret_cast<std::vector<GroupAffinity>*>(caller) = selection;
    else
        *reinterpret_cast<std::uint64_t*>(caller) = MaskInGroup(selection, 0);
}

void Confirm(HWND hDlg)
{
    const std::vector<GroupAffinity> selection = TickedSelection(hDlg);
    if (selection.empty()) {
        MessageBoxW(hDlg, L"ERROR: You must choose at least one CPU!", VELMO_PRODUCT_NAME, MB_OK | MB_ICONERROR);
        return;
    }
    AnswerCaller(hDlg, *PagesOf(hDlg), selection);
    EndDialog(hDlg, 1);
}

void Close(HWND hDlg)
{
    if (g_bAffinitySelectionChanged &&
        MessageBoxW(hDlg, L"Save changes?", VELMO_PRODUCT_NAME, MB_YESNO | MB_ICONQUESTION) == IDYES) {
        PostMessageW(hDlg, WM_COMMAND, IDOK, 0);
        return;
    }
    AnswerCaller(hDlg, *PagesOf(hDlg), {});
    EndDialog(hDlg, 0);
}

// Dialog units of the row the group selector takes above the boxes, and
// of a box wide enough for "CPU 191" (the columns are 42 apart).
constexpr int kGroupRowHeight = 18;
constexpr int kWideBoxWidth = 41;

HWND AddControl(HWND hDlg, const wchar_t* className, const wchar_t* text, DWORD style, RECT units, int id)
{
    MapDialogRect(hDlg, &units);
    HWND control = CreateWindowExW(0, className, text, WS_CHILD | WS_VISIBLE | style, units.left, units.top,
                                   units.right, units.bottom, hDlg, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE)), nullptr);
    SendMessageW(control, WM_SETFONT, SendMessageW(hDlg, WM_GETFONT, 0, 0), FALSE);
    return control;
}

// A row above the boxes with "Processor group:" and a list of the groups:
// every control moves down by it and the dialog grows by it. The boxes
// widen for the numbers of processors beyond 99.
void AddGroupSelector(HWND hDlg, const PickerPages& pages)
{
    RECT row = {0, 0, kWideBoxWidth, kGroupRowHeight};
    MapDialogRect(hDlg, &row);
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT place;
        GetWindowRect(child, &place);
        MapWindowPoints(nullptr, hDlg, reinterpret_cast<POINT*>(&place), 2);
        const int id = GetDlgCtrlID(child);
        const bool box = id >= IDC_CPU0 && id <= IDC_CPU63;
        SetWindowPos(child, nullptr, place.left, place.top + row.bottom, box ? row.right : 0,
                     place.bottom - place.top, (box ? 0 : SWP_NOSIZE) | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT window;
    GetWindowRect(hDlg, &window);
    SetWindowPos(hDlg, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + row.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    AddControl(hDlg, L"STATIC", L"Processor group:", SS_NOPREFIX, {12, 7, 58, 8}, IDC_PROCESSOR_GROUP_LABEL);
    HWND list = AddControl(hDlg, L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, {72, 5, 150, 100},
                           IDC_PROCESSOR_GROUP);
    // First in the tab order, as it is first on the page.
    SetWindowPos(list, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (std::size_t g = 0; g < pages.groups.size(); ++g) {
        const std::wstring line = L"Group " + std::to_wstring(g) + L" (" +
                                  std::to_wstring(std::popcount(pages.groups[g])) + L" logical processors)";
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
}

// Pages for a caller of a selection on a machine of several groups; none
// otherwise. The boxes show the caller's choice either way.
std::unique_ptr<PickerPages> OpenPages(HWND hDlg, bool selectionCaller, LPARAM caller)
{
    auto pages = std::make_unique<PickerPages>();
    pages->selectionCaller = selectionCaller;
    pages->machine = QueryProcessorTopology();
    std::vector<GroupAffinity> shown;
    if (selectionCaller)
        shown = *reinterpret_cast<const std::vector<GroupAffinity>*>(caller);
    else
        shown = {{*reinterpret_cast<const std::uint64_t*>(caller), 0}};
    if (selectionCaller && pages->machine.ok && pages->machine.topology.groupMasks.size() > 1) {
        pages->groups = pages->machine.topology.groupMasks;
        for (std::uint16_t g = 0; g < pages->groups.size(); ++g)
            pages->ticked.push_back(MaskInGroup(shown, g) & pages->groups[g]);
        AddGroupSelector(hDlg, *pages);
        ShowPage(hDlg, *pages);
    } else {
        SetCpuBoxesFromMask(hDlg, MaskInGroup(shown, 0));
    }
    return pages;
}

INT_PTR PickerProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam, bool selectionCaller)
{
    switch (message) {
    case WM_INITDIALOG: {
        // Another picker is open: it comes forward and this one ends at once with 0.
        if (!ClaimSingleWindow(g_hOpenPicker, hDlg, L"CPU affinity picker already open, bringing it to the front")) {
            if (selectionCaller)
                reinterpret_cast<std::vector<GroupAffinity>*>(lParam)->clear();
            else
                *reinterpret_cast<std::uint64_t*>(lParam) = 0;
            EndDialog(hDlg, 0);
            return TRUE;
        }
        // A fresh picker asks "Save changes?" only after a click in this one.
        g_bAffinitySelectionChanged = false;
        SetWindowLongPtrW(hDlg, GWLP_USERDATA, lParam);
        SetPropW(hDlg, kPagesProperty, OpenPages(hDlg, selectionCaller, lParam).release());
        const ULONG nodes = NodeBoxCount(hDlg);
        for (ULONG node = 0; node < nodes; ++node)
            EnableWindow(GetDlgItem(hDlg, IDC_NODE0 + static_cast<int>(node)), TRUE);
        const PickerPages& pages = *PagesOf(hDlg);
        OpenPresetChooser(hDlg, pages.machine,
                          pages.groups.empty() ? std::vector<std::uint64_t>{ProcessorBoxesMask()} : pages.groups);
        FollowTickedProcessors(hDlg, TickedSelection(hDlg));
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id >= IDC_CPU0 && id <= IDC_CPU63) {
            if (HIWORD(wParam) == BN_CLICKED) {
                g_bAffinitySelectionChanged = true;
                UncheckNodeBoxes(hDlg);
                FollowTickedProcessors(hDlg, TickedSelection(hDlg));
            }
            return FALSE;
        }
        if (id >= IDC_NODE0 && id <= IDC_NODE7) {
            if (HIWORD(wParam) == BN_CLICKED) {
                ApplyNodeBoxes(hDlg);
                FollowTickedProcessors(hDlg, TickedSelection(hDlg));
            }
            return FALSE;
        }
        switch (id) {
        case IDC_PRESET:
        case IDC_PROCESSOR_GROUP: {
            // While a list is open its selection only browses; the choice
            // is the line it closes on.
            const WORD code = HIWORD(wParam);
            const bool dropped = SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETDROPPEDSTATE, 0, 0);
            if ((code != CBN_SELCHANGE && code != CBN_CLOSEUP) || dropped)
                return TRUE;
            if (id == IDC_PRESET) {
                ApplyChosenPreset(hDlg);
            } else if (PickerPages* pages = SeveralPages(hDlg)) {
                const LRESULT line = SendMessageW(reinterpret_cast<HWND>(lParam), CB_GETCURSEL, 0, 0);
                if (line >= 0 && static_cast<std::size_t>(line) < pages->groups.size() && line != pages->shown) {
                    TickedSelection(hDlg);
                    pages->shown = static_cast<std::uint16_t>(line);
                    ShowPage(hDlg, *pages);
                }
            }
            return TRUE;
        }
        case IDC_INVERT_SELECTION:
        case IDC_CLEAR_SELECTION:
            InvertOrClear(hDlg, id == IDC_INVERT_SELECTION);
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
        delete static_cast<PickerPages*>(RemovePropW(hDlg, kPagesProperty));
        ReleaseSingleWindow(g_hOpenPicker, hDlg);
        return FALSE;
    }
    }
    return FALSE;
}

// The field's text as a selection: group pairs, or a mask of group 0.
std::optional<std::vector<GroupAffinity>> FieldSelection(const wchar_t* text)
{
    std::vector<GroupAffinity> selection;
    if (std::wstring_view(text).find(L':') != std::wstring_view::npos)
        return ParseGroupAffinities(text, selection).empty() ? std::optional(selection) : std::nullopt;
    std::uint64_t mask = 0;
    if (ParseAffinityText(text, mask) != HexParseResult::Ok)
        return std::nullopt;
    return WholeMachine({mask});
}
} // namespace

bool AffinitySelectionChanged() { return g_bAffinitySelectionChanged; }

void SetCpuBoxesFromMask(HWND hDlg, std::uint64_t mask)
{
    const std::uint64_t boxes = BoxesInUse(hDlg);
    for (DWORD i = 0; i < kMaxProcessorBoxes; ++i) {
        if (!(boxes >> i & 1))
            continue;
        int id = IDC_CPU0 + static_cast<int>(i);
        EnableWindow(GetDlgItem(hDlg, id), TRUE);
        if ((mask >> i) & 1)
            CheckDlgButton(hDlg, id, BST_CHECKED);
    }
}

void UncheckNodeBoxes(HWND hDlg)
{
    ULONG nodes = NodeBoxCount(hDlg);
    for (ULONG node = 0; node < nodes; ++node)
        CheckDlgButton(hDlg, IDC_NODE0 + static_cast<int>(node), BST_UNCHECKED);
}

INT_PTR CALLBACK AffinityDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PickerProc(hDlg, message, wParam, lParam, false);
}

INT_PTR CALLBACK GroupAffinityDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    return PickerProc(hDlg, message, wParam, lParam, true);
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

bool HasSeveralProcessorGroups()
{
    const TopologyResult machine = QueryProcessorTopology();
    return machine.ok && machine.topology.groupMasks.size() > 1;
}

void PickGroupAffinityForField(HWND hDlg, int fieldId)
{
    // Pairs of every group are longer than a mask: the field's whole text.
    const int length = GetWindowTextLengthW(GetDlgItem(hDlg, fieldId));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetDlgItemTextW(hDlg, fieldId, text.data(), length + 1);
    const bool severalGroups = HasSeveralProcessorGroups();
    if (!severalGroups && text.find(L':') == std::wstring::npos) {
        PickAffinityForField(hDlg, fieldId);
        return;
    }
    // Nothing is ticked for text that is no selection.
    std::vector<GroupAffinity> selection = FieldSelection(text.c_str()).value_or(std::vector<GroupAffinity>{});
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE));
    const INT_PTR confirmed = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CPU_AFFINITY), hDlg,
                                              GroupAffinityDlgProc, reinterpret_cast<LPARAM>(&selection));
    if (confirmed > 0)
        SetDlgItemTextW(hDlg, fieldId,
                        severalGroups ? GroupAffinitiesText(selection).c_str()
                                      : FormatAffinityMask(MaskInGroup(selection, 0)).c_str());
}

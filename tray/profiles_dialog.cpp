#include "tray/profiles_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/win32/processor_topology.h"
#include "common/win32/profile_store.h"
#include "tray/dialog_icons.h"
#include "tray/logic/profile_fields.h"
#include "tray/profile_edit_dialog.h"
#include "tray/res/resource.h"
#include "tray/single_window.h"

namespace {

constexpr const wchar_t* kColumnTitles[kProfileColumns] = {L"Name", L"Programs", L"Processors", L"Threads",
                                                           L"Keep others off"};

// Room beside a column's title: the header's margins and its divider.
constexpr int kColumnTitleMargin = 16;

std::atomic<HWND> g_hOpenProfilesDialog{nullptr};

// Lives on its thread's stack while the dialog runs.
struct ProfilesDialog {
    HWND hDlg = nullptr;
    HWND hList = nullptr;
    TopologyResult machine;                // read once, when the dialog opens
    std::vector<ProfileSettings> profiles; // the list's rows, as last read
};

ProfilesDialog& DialogOf(HWND hDlg) { return *reinterpret_cast<ProfilesDialog*>(GetWindowLongPtrW(hDlg, DWLP_USER)); }

void CreateColumns(HWND hList)
{
    SendMessageW(hList, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    for (int i = 0; i < static_cast<int>(kProfileColumns); ++i) {
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_SUBITEM;
        column.pszText = const_cast<wchar_t*>(kColumnTitles[i]);
        column.iSubItem = i;
        SendMessageW(hList, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

// Every text whole: each column as wide as its longest text or its title
// (the list's own sizing to the title leaves titles cut under Wine); the
// list scrolls sideways when they do not fit.
void ShowWholeColumns(HWND hList)
{
    for (int column = 0; column < static_cast<int>(kProfileColumns); ++column) {
        SendMessageW(hList, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE);
        const auto texts = static_cast<int>(SendMessageW(hList, LVM_GETCOLUMNWIDTH, column, 0));
        const auto title = static_cast<int>(
            SendMessageW(hList, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(kColumnTitles[column])));
        SendMessageW(hList, LVM_SETCOLUMNWIDTH, column, std::max(texts, title + kColumnTitleMargin));
    }
}

int SelectedRow(const ProfilesDialog& d)
{
    return static_cast<int>(SendMessageW(d.hList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void EnableRowButtons(const ProfilesDialog& d)
{
    const bool selected = SelectedRow(d) >= 0;
    EnableWindow(GetDlgItem(d.hDlg, IDC_PROFILE_EDIT), selected);
    EnableWindow(GetDlgItem(d.hDlg, IDC_PROFILE_REMOVE), selected);
}

void SelectRow(const ProfilesDialog& d, int row)
{
    LVITEMW state = {};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(d.hList, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    SendMessageW(d.hList, LVM_ENSUREVISIBLE, row, FALSE);
}

// Reads the profiles again (other programs may have changed them too) and
// shows them in their stable order, with the profile named `select` chosen,
// or the first.
void ShowProfiles(ProfilesDialog& d, const std::wstring& select)
{
    d.profiles = ReadProfiles(HKEY_LOCAL_MACHINE);
    SendMessageW(d.hList, LVM_DELETEALLITEMS, 0, 0);
    int selected = d.profiles.empty() ? -1 : 0;
    for (int i = 0; i < static_cast<int>(d.profiles.size()); ++i) {
        const ProfileSettings& profile = d.profiles[static_cast<std::size_t>(i)];
        const ProfileRow row = ProfileRowTexts(profile, d.machine);
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = const_cast<wchar_t*>(row[0].c_str());
        SendMessageW(d.hList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int column = 1; column < static_cast<int>(kProfileColumns); ++column) {
            LVITEMW text = {};
            text.iSubItem = column;
            text.pszText = const_cast<wchar_t*>(row[static_cast<std::size_t>(column)].c_str());
            SendMessageW(d.hList, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&text));
        }
        if (EqualsIgnoringAsciiCase(profile.name, select))
            selected = i;
    }
    ShowWholeColumns(d.hList);
    if (selected >= 0)
        SelectRow(d, selected);
    EnableRowButtons(d);
}

void OpenEditDialog(ProfilesDialog& d, ProfileEditRequest& request)
{
    request.machine = &d.machine;
    if (RunProfileEditDialog(d.hDlg, request) == IDOK)
        ShowProfiles(d, request.profile.name);
}

void AddProfile(ProfilesDialog& d)
{
    ProfileEditRequest request;
    request.adding = true;
    OpenEditDialog(d, request);
}

void EditProfile(ProfilesDialog& d)
{
    const int row = SelectedRow(d);
    if (row < 0)
        return;
    ProfileEditRequest request;
    request.adding = false;
    request.profile = d.profiles[static_cast<std::size_t>(row)];
    OpenEditDialog(d, request);
}

// Asks first; the programs it matched fall to the next profile or the main
// settings at the service's reload.
void RemoveSelectedProfile(ProfilesDialog& d)
{
    const int row = SelectedRow(d);
    if (row < 0)
        return;
    const std::wstring name = d.profiles[static_cast<std::size_t>(row)].name;
    const std::wstring question = L"Remove the profile \"" + name +
                                  L"\"?\n\nThe programs it matches are then managed by the next profile that "
                                  L"matches them, or by the main settings.";
    if (MessageBoxW(d.hDlg, question.c_str(), VELMO_PRODUCT_NAME, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    const LSTATUS status = RemoveProfile(HKEY_LOCAL_MACHINE, name);
    // Gone already (removed by someone else meanwhile) is what was asked for.
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        DebugPrint(L"Profile \"%ls\" removed", name.c_str());
    } else {
        DebugPrint(L"ERROR removing profile \"%ls\": %ld", name.c_str(), static_cast<long>(status));
        MessageBoxW(d.hDlg, ProfileStoreFailureText(L"removed", static_cast<DWORD>(status)).c_str(),
                    VELMO_PRODUCT_NAME, MB_OK | MB_ICONERROR);
    }
    // The row that took its place is chosen next (a copy: the rows are read
    // again).
    const std::size_t next = static_cast<std::size_t>(row) + 1;
    const std::wstring neighbour = next < d.profiles.size() ? d.profiles[next].name
                                   : row > 0                ? d.profiles[next - 2].name
                                                            : std::wstring();
    ShowProfiles(d, neighbour);
}

BOOL OnInitDialog(HWND hDlg, ProfilesDialog& d)
{
    DebugPrint(L"Profiles dialog");
    if (!ClaimSingleWindow(g_hOpenProfilesDialog, hDlg, L"Profiles dialog already open, bringing it to the front")) {
        EndDialog(hDlg, IDCANCEL);
        return TRUE;
    }
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(&d));
    d.hDlg = hDlg;
    d.hList = GetDlgItem(hDlg, IDC_PROFILE_LIST);
    d.machine = QueryProcessorTopology();
    SetDialogIcons(hDlg);
    CreateColumns(d.hList);
    ShowProfiles(d, L"");
    BringWindowToTop(hDlg);
    SetForegroundWindow(hDlg);
    return TRUE;
}

void OnListNotify(ProfilesDialog& d, const NMHDR& header)
{
    if (header.code == LVN_ITEMCHANGED)
        EnableRowButtons(d);
    else if (header.code == NM_DBLCLK && reinterpret_cast<const NMITEMACTIVATE&>(header).iItem >= 0)
        EditProfile(d);
}

INT_PTR CALLBACK ProfilesDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        return OnInitDialog(hDlg, *reinterpret_cast<ProfilesDialog*>(lParam));
    if (!GetWindowLongPtrW(hDlg, DWLP_USER))
        return FALSE; // a second dialog, ending at once
    ProfilesDialog& d = DialogOf(hDlg);
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PROFILE_ADD: AddProfile(d); return TRUE;
        // Enter in the list edits the chosen profile.
        case IDOK:
        case IDC_PROFILE_EDIT: EditProfile(d); return TRUE;
        case IDC_PROFILE_REMOVE: RemoveSelectedProfile(d); return TRUE;
        case IDCANCEL: EndDialog(hDlg, IDCANCEL); return TRUE;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_PROFILE_LIST)
            OnListNotify(d, *header);
        break;
    }
    case WM_DESTROY:
        DestroyDialogIcons(hDlg);
        ReleaseSingleWindow(g_hOpenProfilesDialog, hDlg);
        break;
    }
    return FALSE;
}

} // namespace

DWORD WINAPI ProfilesDialogThread(LPVOID)
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    ProfilesDialog dialog;
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PROFILES), nullptr, ProfilesDlgProc,
                    reinterpret_cast<LPARAM>(&dialog));
    return 0;
}

#include "tray/profile_edit_dialog.h"

#include <vector>

#include "common/diag.h"
#include "common/diag_text.h"
#include "common/product.h"
#include "common/win32/profile_store.h"
#include "tray/affinity_dialog.h"
#include "tray/logic/profile_fields.h"
#include "tray/res/resource.h"
#include "tray/settings_dialog.h"

namespace {

ProfileEditRequest& RequestOf(HWND hDlg)
{
    return *reinterpret_cast<ProfileEditRequest*>(GetWindowLongPtrW(hDlg, DWLP_USER));
}

// The processors a mask can name: those of the group the masks stand for.
std::uint64_t ActiveProcessors()
{
    SYSTEM_INFO info = {};
    g_pfnGetSystemInfo(&info);
    return info.dwActiveProcessorMask;
}

void ShowFields(HWND hDlg, const ProfileFields& fields)
{
    SetDlgItemTextW(hDlg, IDC_PROFILE_NAME, fields.name.c_str());
    SetDlgItemTextW(hDlg, IDC_PROFILE_INCLUDE, fields.inclusions.c_str());
    SetDlgItemTextW(hDlg, IDC_PROFILE_EXCLUDE, fields.exclusions.c_str());
    SetDlgItemTextW(hDlg, IDC_PROFILE_AFFINITY, fields.affinity.c_str());
    SetDlgItemTextW(hDlg, IDC_PROFILE_THREAD_COUNT, fields.threadCount.c_str());
    CheckDlgButton(hDlg, IDC_PROFILE_KEEP_OTHERS_OFF, fields.keepOthersOff ? BST_CHECKED : BST_UNCHECKED);
}

ProfileFields ReadFields(HWND hDlg)
{
    ProfileFields fields;
    fields.name = GetDlgItemString(hDlg, IDC_PROFILE_NAME);
    fields.inclusions = GetDlgItemString(hDlg, IDC_PROFILE_INCLUDE);
    fields.exclusions = GetDlgItemString(hDlg, IDC_PROFILE_EXCLUDE);
    fields.affinity = GetDlgItemString(hDlg, IDC_PROFILE_AFFINITY);
    fields.threadCount = GetDlgItemString(hDlg, IDC_PROFILE_THREAD_COUNT);
    fields.keepOthersOff = IsDlgButtonChecked(hDlg, IDC_PROFILE_KEEP_OTHERS_OFF) == BST_CHECKED;
    return fields;
}

void ShowMaskWords(HWND hDlg)
{
    const ProfileEditRequest& request = RequestOf(hDlg);
    const std::wstring words = ProfileMaskWords(GetDlgItemString(hDlg, IDC_PROFILE_AFFINITY), *request.machine);
    SetDlgItemTextW(hDlg, IDC_PROFILE_PROCESSORS, words.c_str());
}

int ControlOf(ProfileField field)
{
    switch (field) {
    case ProfileField::Name: return IDC_PROFILE_NAME;
    case ProfileField::Inclusions: return IDC_PROFILE_INCLUDE;
    case ProfileField::Exclusions: return IDC_PROFILE_EXCLUDE;
    case ProfileField::Affinity: return IDC_PROFILE_AFFINITY;
    case ProfileField::ThreadCount: return IDC_PROFILE_THREAD_COUNT;
    case ProfileField::None: break;
    }
    return 0;
}

// The reason in a box; then the field it is about has the focus with its
// text selected, so the user can correct it at once.
void Refuse(HWND hDlg, const std::wstring& reason, ProfileField field)
{
    MessageBoxW(hDlg, (L"Nothing was stored: " + reason + L".").c_str(), VELMO_PRODUCT_NAME, MB_OK | MB_ICONWARNING);
    if (HWND control = GetDlgItem(hDlg, ControlOf(field))) {
        SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        SendMessageW(control, EM_SETSEL, 0, -1);
    }
}

// Writing the profile is applying it: the running service reloads its
// settings when the key changes.
void Store(HWND hDlg)
{
    ProfileEditRequest& request = RequestOf(hDlg);
    // A new profile may not take the name of one stored meanwhile either.
    const std::vector<ProfileSettings> others =
        request.adding ? ReadProfiles(HKEY_LOCAL_MACHINE) : std::vector<ProfileSettings>();
    const ProfileFromFieldsResult result = ProfileFromFields(ReadFields(hDlg), ActiveProcessors(), others);
    if (!result.reason.empty()) {
        DebugPrint(L"Profile \"%ls\" not stored: %ls", result.profile.name.c_str(), result.reason.c_str());
        Refuse(hDlg, result.reason, result.field);
        return;
    }
    if (!WriteProfile(HKEY_LOCAL_MACHINE, result.profile)) {
        const DWORD error = GetLastError();
        DebugPrint(L"ERROR storing profile \"%ls\": %lu", result.profile.name.c_str(), error);
        MessageBoxW(hDlg, ProfileStoreFailureText(L"stored", error).c_str(), VELMO_PRODUCT_NAME,
                    MB_OK | MB_ICONERROR);
        return;
    }
    DebugPrint(L"Profile \"%ls\" stored", result.profile.name.c_str());
    request.profile = result.profile;
    EndDialog(hDlg, IDOK);
}

BOOL OnInitDialog(HWND hDlg, ProfileEditRequest& request)
{
    SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(&request));
    SetWindowTextW(hDlg, request.adding ? L"Add profile" : L"Edit profile");
    ShowFields(hDlg, FieldsOfProfile(request.profile));
    // A profile's name is its key: editing keeps it.
    SendDlgItemMessageW(hDlg, IDC_PROFILE_NAME, EM_SETREADONLY, !request.adding, 0);
    ShowMaskWords(hDlg);
    if (!request.adding) {
        SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hDlg, IDC_PROFILE_INCLUDE)), TRUE);
        return FALSE; // the focus is set
    }
    return TRUE;
}

INT_PTR CALLBACK ProfileEditDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(hDlg, *reinterpret_cast<ProfileEditRequest*>(lParam));
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: Store(hDlg); return TRUE;
        case IDCANCEL: EndDialog(hDlg, IDCANCEL); return TRUE;
        case IDC_PROFILE_AFFINITY_BUTTON: PickAffinityForField(hDlg, IDC_PROFILE_AFFINITY); return TRUE;
        case IDC_PROFILE_AFFINITY:
            if (HIWORD(wParam) == EN_CHANGE)
                ShowMaskWords(hDlg);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

} // namespace

INT_PTR RunProfileEditDialog(HWND owner, ProfileEditRequest& request)
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(owner, GWLP_HINSTANCE));
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PROFILE_EDIT), owner, ProfileEditDlgProc,
                           reinterpret_cast<LPARAM>(&request));
}

std::wstring ProfileStoreFailureText(const wchar_t* action, DWORD error)
{
    const std::wstring lead = std::wstring(L"The profile could not be ") + action;
    if (error == ERROR_ACCESS_DENIED)
        return lead + L": access is denied. The tray program needs administrator rights to change the settings.";
    wchar_t text[256] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 256, nullptr);
    const std::wstring description = length ? TrimErrorDescription(text) : std::wstring();
    return lead + L": " + (description.empty() ? L"" : description + L" ") + L"(error " + std::to_wstring(error) +
           L").";
}

#include "tray/settings_dialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/engine_settings.h"
#include "common/group_affinity.h"
#include "common/product.h"
#include "common/win32/processor_count.h"
#include "common/win32/settings_store.h"
#include "common/win32/unique_handle.h"
#include "tray/affinity_dialog.h"
#include "tray/dialog_icons.h"
#include "tray/logic/affinity_field.h"
#include "tray/res/resource.h"
#include "tray/service_client.h"
#include "tray/service_request_thread.h"
#include "tray/single_window.h"
#include "tray/update.h"
#include "tray/web_site.h"

namespace {
constexpr int kStringBufferChars = 384;
constexpr int kAffinityFieldChars = 128;
// Posted by the thread of a start or stop from the status link: wParam the
// request, lParam 1 when it succeeded. (WM_USER + n are the dialog
// manager's own messages.)
constexpr UINT UWM_SERVICE_REQUEST_DONE = WM_APP + 1;

// The fields the service reads at its start: locked while it runs.
constexpr int kLockedControls[] = {
    IDC_BUTTON_AFFINITY, IDC_EDIT_REFRESH_RATE, IDC_EDIT_THREAD_COUNT, IDC_EDIT_AFFINITY, IDC_BUTTON_RESTORE_DEFAULTS,
    IDC_CHECK_ENABLE_DLM, IDC_CHECK_NUMA_FIX, IDC_EDIT_INCLUDE, IDC_EDIT_EXCLUDE,
};

// The dialogs share the settings store's caches and the bold font, neither of
// which may be used from two threads: only the dialog recorded here runs.
std::atomic<HWND> g_hOpenSettingsDialog{nullptr};
UniqueFont g_hBoldFont;
// The start or stop the open dialog's status link asked for, while its
// thread runs: the link says so and offers nothing, and the poll leaves the
// link and the fields alone until it has ended.
std::optional<ServiceRequest> g_requestUnderWay;

CSettingsStore& MachineSettings()
{
    static CSettingsStore store(HKEY_LOCAL_MACHINE);
    return store;
}

HINSTANCE DialogInstance(HWND hDlg)
{
    return reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE));
}

bool IsUpdateAvailable()
{
    return g_hUpdateAvailableEvent && WaitForSingleObject(g_hUpdateAvailableEvent, 0) == WAIT_OBJECT_0;
}

// Setting a link's text makes the link anew, which forgets a press or the
// keyboard focus on it: the same text is not set again, so that a refresh
// between a press and its release does not lose the click.
void SetLinkText(HWND hDlg, int id, const wchar_t* text)
{
    if (GetDlgItemString(hDlg, id) != text)
        SetDlgItemTextW(hDlg, id, text);
}

void SetVersionLinkText(HWND hDlg)
{
    wchar_t text[kStringBufferChars] = {};
    if (IsUpdateAvailable()) {
        LoadStringW(DialogInstance(hDlg), IDS_UPDATE_AVAILABLE, text, kStringBufferChars);
    } else {
        wchar_t format[kStringBufferChars] = {};
        LoadStringW(DialogInstance(hDlg), IDS_CURRENT_VERSION, format, kStringBufferChars);
        swprintf(text, kStringBufferChars, format, APP_VERSION);
    }
    SetLinkText(hDlg, IDC_SYSLINK_VISIT_NORWYN, text);
}

void SetAffinityField(HWND hDlg, std::uint64_t mask)
{
    SetDlgItemTextW(hDlg, IDC_EDIT_AFFINITY, FormatAffinityMask(mask).c_str());
}

// On a machine of several processor groups the field holds group pairs
// ("0:00000000000000ff;1:000000000000ff00"); on one of a single group the
// mask of group 0, as it always did.
void SetAffinityField(HWND hDlg, const std::vector<GroupAffinity>& selection)
{
    if (HasSeveralProcessorGroups())
        SetDlgItemTextW(hDlg, IDC_EDIT_AFFINITY, GroupAffinitiesText(selection).c_str());
    else
        SetAffinityField(hDlg, MaskInGroup(selection, 0));
}

// The stored group pairs, when they are there and can be read.
std::optional<std::vector<GroupAffinity>> StoredGroupPairs(CSettingsStore& store)
{
    std::wstring text;
    std::vector<GroupAffinity> pairs;
    if (!store.ReadString(kGroupAffinityValueName, text) || !ParseGroupAffinities(text, pairs).empty() ||
        pairs.empty())
        return std::nullopt;
    return pairs;
}

const wchar_t* EnabledText(bool enabled)
{
    return enabled ? L"ENABLED" : L"DISABLED";
}

void LoadFields(HWND hDlg)
{
    CSettingsStore& store = MachineSettings();
    const EngineSettings defaults = DefaultEngineSettings(ProcessorCount());

    bool enableDlm = store.GetBool(kEnableDlmValueName);
    CheckDlgButton(hDlg, IDC_CHECK_ENABLE_DLM, enableDlm ? BST_CHECKED : BST_UNCHECKED);
    DebugPrint(L"DLM is %ls", EnabledText(enableDlm));

    bool numaFix = store.GetBool(kApplyNumaFixValueName);
    CheckDlgButton(hDlg, IDC_CHECK_NUMA_FIX, numaFix ? BST_CHECKED : BST_UNCHECKED);
    DebugPrint(L"NUMA fix is %ls", EnabledText(numaFix));

    // The group pairs stand in for the mask when they are stored.
    std::uint64_t mask = 0;
    if (!store.ReadAffinityMask(mask))
        mask = defaults.prioritizedAffinity;
    if (const std::optional<std::vector<GroupAffinity>> pairs = StoredGroupPairs(store))
        SetAffinityField(hDlg, *pairs);
    else if (HasSeveralProcessorGroups())
        SetAffinityField(hDlg, std::vector<GroupAffinity>{{mask, 0}});
    else
        SetAffinityField(hDlg, mask);

    DWORD threadCount = 0;
    if (!store.ReadDword(kThreadCountValueName, threadCount))
        threadCount = defaults.threadCount;
    SetDlgItemInt(hDlg, IDC_EDIT_THREAD_COUNT, threadCount, FALSE);

    DWORD refreshRate = 0;
    if (!store.ReadDword(kRefreshRateValueName, refreshRate))
        refreshRate = defaults.refreshRate;
    SetDlgItemInt(hDlg, IDC_EDIT_REFRESH_RATE, refreshRate, FALSE);

    // An empty stored list reads as missing, so it shows the default again.
    std::wstring inclusions;
    if (!store.ReadString(kInclusionsValueName, inclusions))
        inclusions = defaults.inclusions;
    SetDlgItemTextW(hDlg, IDC_EDIT_INCLUDE, inclusions.c_str());

    std::wstring exclusions;
    if (!store.ReadString(kExclusionsValueName, exclusions))
        exclusions = defaults.exclusions;
    SetDlgItemTextW(hDlg, IDC_EDIT_EXCLUDE, exclusions.c_str());
}

void SetBoldStatusFont(HWND hDlg)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
        return;
    metrics.lfMessageFont.lfWeight = FW_BOLD;
    g_hBoldFont.reset(CreateFontIndirectW(&metrics.lfMessageFont));
    if (!g_hBoldFont)
        return;
    for (int id : {IDC_SYSLINK_SERVICE_STATE, IDC_STATIC_STOP_SERVICE})
        SendDlgItemMessageW(hDlg, id, WM_SETFONT, reinterpret_cast<WPARAM>(g_hBoldFont.get()), TRUE);
}

// The status link's text, and the fields locked or not.
void ShowServiceLink(HWND hDlg, const wchar_t* text, bool locked)
{
    SetLinkText(hDlg, IDC_SYSLINK_SERVICE_STATE, text);
    for (int id : kLockedControls)
        EnableWindow(GetDlgItem(hDlg, id), !locked);
}

void ShowServiceState(HWND hDlg)
{
    bool running = IsServiceRunning();
    ShowServiceLink(hDlg, running ? L"Service running. <a>STOP</a>" : L"Service stopped. <a>START</a>", running);
    ShowWindow(GetDlgItem(hDlg, IDC_STATIC_STOP_SERVICE), running ? SW_SHOW : SW_HIDE);
}

void RestoreDefaults(HWND hDlg)
{
    const EngineSettings defaults = DefaultEngineSettings(ProcessorCount());
    SetAffinityField(hDlg, std::vector<GroupAffinity>{{defaults.prioritizedAffinity, 0}});
    SetDlgItemInt(hDlg, IDC_EDIT_THREAD_COUNT, defaults.threadCount, FALSE);
    SetDlgItemInt(hDlg, IDC_EDIT_REFRESH_RATE, defaults.refreshRate, FALSE);
    SetDlgItemTextW(hDlg, IDC_EDIT_INCLUDE, defaults.inclusions.c_str());
    SetDlgItemTextW(hDlg, IDC_EDIT_EXCLUDE, defaults.exclusions.c_str());
}

// What the affinity field holds: a mask of group 0, or group pairs.
struct AffinityFieldValue {
    std::uint64_t mask = 0;
    std::optional<std::vector<GroupAffinity>> pairs;
};

// The field is selected, so the user can correct it at once.
void RefuseAffinityField(HWND hDlg, const std::wstring& why)
{
    MessageBoxW(hDlg, (why + L" Nothing was stored: correct the field or choose the processors with \"...\".").c_str(),
                VELMO_PRODUCT_NAME, MB_OK | MB_ICONWARNING);
    SendMessageW(hDlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(hDlg, IDC_EDIT_AFFINITY)), TRUE);
    SendDlgItemMessageW(hDlg, IDC_EDIT_AFFINITY, EM_SETSEL, 0, -1);
}

// Text that is neither a 64-bit hexadecimal number nor group pairs stores
// nothing at all: storing 0 or all ones in its place would pin threads
// where the user never asked, and storing the other fields alone would
// leave half of what the dialog shows.
bool ReadAffinityField(HWND hDlg, std::optional<AffinityFieldValue>& value)
{
    value.reset();
    // Pairs only on a machine of several groups: on one group the field
    // reads as it always has.
    const std::wstring whole = GetDlgItemString(hDlg, IDC_EDIT_AFFINITY);
    if (HasSeveralProcessorGroups() && whole.find(L':') != std::wstring::npos) {
        std::vector<GroupAffinity> pairs;
        const std::wstring reason = ParseGroupAffinities(whole, pairs);
        if (reason.empty()) {
            value = AffinityFieldValue{MaskInGroup(pairs, 0), pairs};
            return true;
        }
        DebugPrint(L"Prioritized affinity \"%ls\" is not a list of group pairs, nothing stored", whole.c_str());
        RefuseAffinityField(hDlg, L"The prioritized CPU affinity must be GROUP:MASK pairs separated by ';' "
                                  L"(\"0:00000000000000ff;1:000000000000ff00\"): " + reason + L".");
        return false;
    }
    // The mask as the field has always been read: its first 127 characters.
    wchar_t text[kAffinityFieldChars] = {};
    GetDlgItemTextW(hDlg, IDC_EDIT_AFFINITY, text, kAffinityFieldChars);
    if (!text[0])
        return true;
    std::uint64_t mask = 0;
    if (ParseAffinityText(text, mask) == HexParseResult::Ok) {
        value = AffinityFieldValue{mask, std::nullopt};
        return true;
    }
    DebugPrint(L"Prioritized affinity \"%ls\" is not a 64-bit hexadecimal number, nothing stored", text);
    RefuseAffinityField(hDlg, L"The prioritized CPU affinity must begin with a hexadecimal number of at most 16 "
                              L"digits after any leading zeros and \"0x\"; text after the number is ignored.");
    return false;
}

// On a machine of several groups, or where the pairs are stored already,
// the field is stored as pairs too, which the service reads in place of the
// mask; the mask keeps group 0's part for readers of the mask alone. A
// selection without group 0 leaves the stored mask as it was: such a
// reader cannot honour the selection at all, and its last mask keeps it
// doing what it did rather than falling back to the default half.
void StoreAffinityField(CSettingsStore& store, const AffinityFieldValue& value)
{
    const bool pairs = value.pairs || HasSeveralProcessorGroups() || StoredGroupPairs(store);
    const std::vector<GroupAffinity> selection = value.pairs ? *value.pairs : WholeMachine({value.mask});
    if (!pairs || value.mask != 0 || selection.empty()) {
        DebugPrint(L"Storing new prioritized affinity of %I64x", value.mask);
        store.WriteAffinityMask(value.mask);
    }
    if (!pairs)
        return;
    const std::wstring text = GroupAffinitiesText(selection);
    DebugPrint(L"Storing new prioritized group affinity %ls", text.c_str());
    store.WriteString(kGroupAffinityValueName, text);
}

// Returns false, having stored nothing, when the affinity field is no mask.
bool StoreAllFields(HWND hDlg)
{
    std::optional<AffinityFieldValue> affinity;
    if (!ReadAffinityField(hDlg, affinity))
        return false;
    CSettingsStore& store = MachineSettings();
    if (affinity)
        StoreAffinityField(store, *affinity);

    // 0, an empty field and text that is not a number store nothing.
    UINT threadCount = GetDlgItemInt(hDlg, IDC_EDIT_THREAD_COUNT, nullptr, FALSE);
    if (threadCount != 0) {
        DebugPrint(L"Storing new prioritized thread count of %u", threadCount);
        store.WriteDword(kThreadCountValueName, threadCount);
    }
    UINT refreshRate = GetDlgItemInt(hDlg, IDC_EDIT_REFRESH_RATE, nullptr, FALSE);
    if (refreshRate != 0) {
        DebugPrint(L"Storing new refresh rate %u", refreshRate);
        store.WriteDword(kRefreshRateValueName, refreshRate);
    }

    store.WriteBool(kEnableDlmValueName, IsDlgButtonChecked(hDlg, IDC_CHECK_ENABLE_DLM) == BST_CHECKED);
    store.WriteBool(kApplyNumaFixValueName, IsDlgButtonChecked(hDlg, IDC_CHECK_NUMA_FIX) == BST_CHECKED);
    store.WriteString(kInclusionsValueName, GetDlgItemString(hDlg, IDC_EDIT_INCLUDE));
    store.WriteString(kExclusionsValueName, GetDlgItemString(hDlg, IDC_EDIT_EXCLUDE));
    return true;
}

// Command IDC_STORE_SETTINGS answers whether it stored the fields.
bool SendStoreSettings(HWND hDlg)
{
    return SendMessageW(hDlg, WM_COMMAND, IDC_STORE_SETTINGS, 0) != 0;
}

void OnVersionLink()
{
    DebugPrint(L"IDC_SYSLINK_VISIT_NORWYN");
    if (IsUpdateAvailable())
        DownloadAndRunInstaller();
    else
        ShellExecuteW(nullptr, nullptr, VELMO_WEB_SITE_URL L"/portfolio/velmorin", nullptr, nullptr, SW_SHOW);
}

// The fields are locked while the service is being started or stopped; the
// note keeps showing whether the service ran when it was asked.
void BeginServiceRequest(HWND hDlg, ServiceRequest request)
{
    g_requestUnderWay = request;
    ShowServiceLink(hDlg, request == ServiceRequest::Start ? L"Service starting..." : L"Service stopping...", true);
    RunServiceRequest(hDlg, UWM_SERVICE_REQUEST_DONE, request);
}

// The link and the fields show the state the service is in before a
// failure is told.
void EndServiceRequest(HWND hDlg, ServiceRequest request, bool succeeded)
{
    g_requestUnderWay.reset();
    ShowServiceState(hDlg);
    if (succeeded)
        return;
    MessageBoxW(hDlg,
                request == ServiceRequest::Stop ? VELMO_PRODUCT_NAME L" service could not stop."
                                                : VELMO_PRODUCT_NAME L" service could not start.",
                VELMO_PRODUCT_NAME, MB_OK | MB_ICONERROR);
}

void OnServiceLink(HWND hDlg)
{
    DebugPrint(L"IDC_SYSLINK_SERVICE_STATE");
    // A second click that was on its way before the link text changed.
    if (g_requestUnderWay)
        return;
    if (IsServiceRunning()) {
        DebugPrint(L"Service is started, attempting stop");
        BeginServiceRequest(hDlg, ServiceRequest::Stop);
        return;
    }
    DebugPrint(L"Service is stopped, attempting start");
    // The service reads its settings when it starts: store what the dialog
    // shows, and start nothing with settings the user is still correcting.
    if (!SendStoreSettings(hDlg))
        return;
    BeginServiceRequest(hDlg, ServiceRequest::Start);
}

BOOL OnInitDialog(HWND hDlg)
{
    DebugPrint(L"WM_INITDIALOG");
    // Another dialog is open: it comes forward instead of a second one.
    if (!ClaimSingleWindow(g_hOpenSettingsDialog, hDlg, L"Settings dialog already open, bringing it to the front")) {
        EndDialog(hDlg, IDCANCEL);
        return TRUE;
    }
    SetDialogIcons(hDlg);
    SetVersionLinkText(hDlg);
    LoadFields(hDlg);
    SetBoldStatusFont(hDlg);
    SetTimer(hDlg, IDT_UPDATE_RESULT, 1000, nullptr);
    SetTimer(hDlg, IDT_DIALOG_SERVICE_STATE, 2500, nullptr);
    PostMessageW(hDlg, WM_TIMER, IDT_DIALOG_SERVICE_STATE, 0);
    BringWindowToTop(hDlg);
    SetForegroundWindow(hDlg);
    return TRUE;
}

void OnDestroy(HWND hDlg)
{
    DebugPrint(L"WM_DESTROY main dialog");
    DestroyDialogIcons(hDlg);
    if (g_hOpenSettingsDialog.load() != hDlg)
        return;
    g_hBoldFont.reset();
    // A start or stop still running ends unseen: its message finds no window.
    g_requestUnderWay.reset();
    g_hOpenSettingsDialog.store(nullptr);
}
} // namespace

HFONT SettingsDialogBoldFont() { return g_hBoldFont.get(); }

std::wstring GetDlgItemString(HWND hDlg, int id)
{
    auto length = static_cast<int>(SendDlgItemMessageW(hDlg, id, WM_GETTEXTLENGTH, 0, 0));
    if (length <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int copied = static_cast<int>(GetDlgItemTextW(hDlg, id, text.data(), length + 1));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(hDlg);
    case WM_TIMER:
        if (wParam == IDT_UPDATE_RESULT) {
            SetVersionLinkText(hDlg);
            KillTimer(hDlg, IDT_UPDATE_RESULT);
        } else if (wParam == IDT_DIALOG_SERVICE_STATE && !g_requestUnderWay) {
            ShowServiceState(hDlg);
        }
        break;
    case UWM_SERVICE_REQUEST_DONE:
        if (g_requestUnderWay)
            EndServiceRequest(hDlg, *g_requestUnderWay, lParam != 0);
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            if (SendStoreSettings(hDlg))
                EndDialog(hDlg, IDOK);
            break;
        case IDCANCEL:
            EndDialog(hDlg, IDCANCEL);
            break;
        case IDC_BUTTON_AFFINITY:
            // The picker edits the field only; nothing is stored until "OK"
            // or "START".
            PickGroupAffinityForField(hDlg, IDC_EDIT_AFFINITY);
            break;
        case IDC_BUTTON_RESTORE_DEFAULTS:
            RestoreDefaults(hDlg);
            break;
        case IDC_STORE_SETTINGS:
            SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, StoreAllFields(hDlg) ? TRUE : FALSE);
            return TRUE;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code != NM_CLICK && header->code != NM_RETURN)
            break;
        if (header->idFrom == IDC_SYSLINK_VISIT_NORWYN)
            OnVersionLink();
        else if (header->idFrom == IDC_SYSLINK_SERVICE_STATE)
            OnServiceLink(hDlg);
        break;
    }
    case WM_DESTROY:
        OnDestroy(hDlg);
        break;
    }
    return FALSE;
}

/*
 * Finds, reads and operates dialogs that run on another thread or in another process, mostly by
 * window messages. Calls that send a message return after the dialog has handled it; calls that
 * post one return at once and suit clicks that end the dialog or open a message box. Windows are
 * found by polling FindDialog until a deadline, so a slow dialog delays a test and a missing one
 * yields null. ModalDialogThread runs a dialog inside this process and DialogHost starts a
 * separate one; their destructors close whatever a failed test left open.
 */
#include "tests/win/dialogs/dialog_driver.h"

#include <commctrl.h>

#include "tests/win/tray/test_paths.h"

namespace {
// Passed through the enumeration's LPARAM: the first three fields are the conditions, `found` is
// the answer. A zero process id or a null owner is not compared, while the title always is.
struct FindRequest {
    DWORD processId;
    const wchar_t* title;
    HWND owner;
    HWND found;
};

// TRUE goes on to the next window, FALSE stops at the first match. The title comes last because
// reading it sends a message and waits for the window's thread, which is worth doing only for a
// visible dialog that passed the other tests.
BOOL CALLBACK MatchDialog(HWND window, LPARAM param)
{
    auto* request = reinterpret_cast<FindRequest*>(param);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (request->processId && processId != request->processId)
        return TRUE;
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    // #32770 is the system's window class for dialogs, message boxes included. A dialog not yet
    // visible is passed over, and a later poll picks it up.
    if (wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    if (request->owner && GetWindow(window, GW_OWNER) != request->owner)
        return TRUE;
    if (ControlText(window) != request->title)
        return TRUE;
    request->found = window;
    return FALSE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM param)
{
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    std::wstring text = ControlText(child);
    // A message box keeps its text in a Static control. Its icon is a Static as well but has no
    // text, and the buttons are of another class.
    if (_wcsicmp(className, L"Static") == 0 && !text.empty())
        *reinterpret_cast<std::wstring*>(param) += text;
    return TRUE;
}
} // namespace

HWND FindDialog(DWORD threadId, DWORD processId, const wchar_t* title, HWND owner)
{
    FindRequest request{processId, title, owner, nullptr};
    // With a thread id only that thread's windows are looked at; without one, all top-level
    // windows are, and the process id narrows them down.
    if (threadId)
        EnumThreadWindows(threadId, MatchDialog, reinterpret_cast<LPARAM>(&request));
    else
        EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&request));
    return request.found;
}

std::wstring ControlText(HWND control)
{
    // WM_GETTEXT, unlike GetWindowTextW, reaches controls of other processes.
    auto length = SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    // The size given to WM_GETTEXT includes the terminator, the count it returns does not: "CPU
    // 63" needs 7 characters and is cut back to 6. A null control yields an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    auto copied = SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

std::wstring DlgItemText(HWND dialog, int id)
{
    return ControlText(GetDlgItem(dialog, id));
}

void SetDlgItemTextRemote(HWND dialog, int id, const std::wstring& text)
{
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

bool IsChecked(HWND dialog, int id)
{
    return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool IsEnabled(HWND dialog, int id)
{
    return IsWindowEnabled(GetDlgItem(dialog, id));
}

bool IsShown(HWND dialog, int id)
{
    // Also false for a control of a hidden dialog, since IsWindowVisible takes the parents into
    // account.
    return IsWindowVisible(GetDlgItem(dialog, id));
}

void PostLinkActivation(HWND dialog, int id)
{
    // The link control moves its focus to its first link and answers Enter on
    // it with NM_RETURN, as when the user tabs to the link.
    HWND link = GetDlgItem(dialog, id);
    // Sent, so the link has its focus before the posted key arrives.
    SendMessageW(link, WM_SETFOCUS, 0, 0);
    PostMessageW(link, WM_KEYDOWN, VK_RETURN, 0);
}

void PostClick(HWND dialog, int id)
{
    // Does not wait for the dialog, so the caller has to wait for the effect, such as a message
    // box or the dialog's end.
    PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void SendClick(HWND dialog, int id)
{
    // Returns after the dialog has handled the click, so its effect can be read at once. A click
    // that opens a modal box would block here until somebody answers that box.
    SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

std::vector<std::wstring> ComboLines(HWND dialog, int id)
{
    std::vector<std::wstring> lines;
    const LRESULT count = SendDlgItemMessageW(dialog, id, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring text(static_cast<std::size_t>(SendDlgItemMessageW(dialog, id, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        text.resize(static_cast<std::size_t>(
            SendDlgItemMessageW(dialog, id, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
        lines.push_back(text);
    }
    return lines;
}

std::wstring ComboShown(HWND dialog, int id)
{
    const LRESULT shown = SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    const std::vector<std::wstring> lines = ComboLines(dialog, id);
    // CB_GETCURSEL gives -1 when nothing is selected, which becomes an empty string.
    return shown >= 0 && static_cast<std::size_t>(shown) < lines.size() ? lines[static_cast<std::size_t>(shown)]
                                                                          : std::wstring();
}

bool PostComboChoice(HWND dialog, int id, const std::wstring& line)
{
    // Starting at -1 searches the whole list, and only a complete line matches: "Largest cache"
    // does not find "Largest cache, one thread per core".
    const LRESULT found =
        SendDlgItemMessageW(dialog, id, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(line.c_str()));
    if (found == CB_ERR)
        return false;
    // Setting the selection from outside sends no notification; a user's
    // choice does.
    SendDlgItemMessageW(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
    // Posted because the handler may ask a question first; the caller waits for the outcome.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return true;
}

std::vector<std::wstring> ListViewColumnTitles(HWND list)
{
    std::vector<std::wstring> titles;
    // The number of columns is not asked for: the message fails for the first index past the last
    // column, and that ends the loop. The structure holds a pointer that is not translated between
    // processes, so the list has to belong to this one.
    for (int column = 0;; ++column) {
        wchar_t text[128] = {};
        LVCOLUMNW info = {};
        info.mask = LVCF_TEXT;
        info.pszText = text;
        info.cchTextMax = static_cast<int>(std::size(text));
        if (!SendMessageW(list, LVM_GETCOLUMNW, column, reinterpret_cast<LPARAM>(&info)))
            return titles;
        titles.push_back(text);
    }
}

std::vector<std::vector<std::wstring>> ListViewRows(HWND list)
{
    const std::size_t columns = ListViewColumnTitles(list).size();
    std::vector<std::vector<std::wstring>> rows(static_cast<std::size_t>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t column = 0; column < columns; ++column) {
            wchar_t text[512] = {};
            LVITEMW item = {};
            item.iSubItem = static_cast<int>(column);
            item.pszText = text;
            item.cchTextMax = static_cast<int>(std::size(text));
            SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            rows[i].push_back(text);
        }
    }
    return rows;
}

int ListViewSelectedRow(HWND list)
{
    // The search starts before the first row and gives the lowest selected one, or -1 if there is
    // none.
    return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

MessageBoxSeen WaitForMessageBox(HWND owner, DWORD timeoutMs)
{
    MessageBoxSeen seen;
    DWORD processId = 0;
    GetWindowThreadProcessId(owner, &processId);
    // The owner tells this dialog's box from another with the same title. On a timeout the window
    // stays null and the text empty.
    WaitUntil(timeoutMs, [&] { return (seen.window = FindDialog(0, processId, L"Velmorin", owner)) != nullptr; });
    if (seen.window)
        EnumChildWindows(seen.window, CollectStaticText, reinterpret_cast<LPARAM>(&seen.text));
    return seen;
}

bool AnswerMessageBox(HWND box, int button)
{
    // Acts as a press of the button with that id. Waiting until the window is gone keeps the next
    // search from finding the same box again.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    return WaitUntil(kDialogWaitMs, [&] { return !IsWindow(box); });
}

ModalDialogThread::ModalDialogThread(std::function<INT_PTR()> run) : m_run(std::move(run))
{
    // Started in the body, when m_run is already set, because the thread may call it at once. The
    // thread keeps `this`, so the object has to stay where it is.
    m_hThread.reset(CreateThread(nullptr, 0, Main, this, 0, &m_threadId));
}

ModalDialogThread::~ModalDialogThread()
{
    INT_PTR ignored = 0;
    // A zero timeout only asks whether the thread has ended.
    if (m_hThread && !Join(ignored, 0)) {
        // A test that failed half-way: close whatever the thread still shows.
        EnumThreadWindows(
            m_threadId,
            [](HWND window, LPARAM) {
                PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
                return TRUE;
            },
            0);
        // Main still uses this object's members until it returns, so the thread gets time to
        // finish before they are destroyed.
        WaitForSingleObject(m_hThread.get(), ScaledDeadline(10000));
    }
}

DWORD WINAPI ModalDialogThread::Main(void* self)
{
    auto* dialog = static_cast<ModalDialogThread*>(self);
    // Needs no lock: Join reads m_result only after the thread has ended.
    dialog->m_result = dialog->m_run();
    return 0;
}

HWND ModalDialogThread::WaitForWindow(const wchar_t* title, DWORD timeoutMs)
{
    HWND window = nullptr;
    WaitUntil(timeoutMs, [&] { return (window = FindDialog(m_threadId, 0, title)) != nullptr; });
    return window;
}

bool ModalDialogThread::Join(INT_PTR& result, DWORD timeoutMs)
{
    // On a timeout `result` is left as it was. A finished thread's handle stays signalled, so the
    // destructor can join again after a test has.
    if (WaitForSingleObject(m_hThread.get(), ScaledDeadline(timeoutMs)) != WAIT_OBJECT_0)
        return false;
    result = m_result;
    return true;
}

DialogHost::DialogHost(const std::wstring& arguments)
{
    // The quotes keep a folder name with spaces in one piece.
    std::wstring commandLine = L"\"" + TestBinFolder() + L"\\dialoghost.exe\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return;
    CloseHandle(info.hThread);
    m_hProcess.reset(info.hProcess);
    m_processId = info.dwProcessId;
}

DialogHost::~DialogHost()
{
    if (m_hProcess && WaitForSingleObject(m_hProcess.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_hProcess.get(), 99);
        // TerminateProcess only starts the ending, so the wait lets the process really go.
        WaitForSingleObject(m_hProcess.get(), ScaledDeadline(10000));
    }
}

HWND DialogHost::WaitForWindow(const wchar_t* title, DWORD timeoutMs)
{
    HWND window = nullptr;
    WaitUntil(timeoutMs, [&] { return (window = FindDialog(0, m_processId, title)) != nullptr; });
    return window;
}

bool DialogHost::WaitForExit(DWORD& exitCode, DWORD timeoutMs)
{
    if (WaitForSingleObject(m_hProcess.get(), ScaledDeadline(timeoutMs)) != WAIT_OBJECT_0)
        return false;
    // Asked only after the process has ended, since a running one reports STILL_ACTIVE as its
    // code.
    return GetExitCodeProcess(m_hProcess.get(), &exitCode) != 0;
}

#pragma once
// Drives dialogs of another thread or process with window messages, the way a
// user's clicks and keys would reach them, with deadlines instead of sleeps.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/win32/unique_handle.h"
#include "tests/win/support/wait.h"

// How long a dialog is waited for unless a test says otherwise.
inline constexpr DWORD kDialogWaitMs = 10000;

// The first visible top-level dialog of the thread or process with this title
// (the owner filter picks message boxes owned by a dialog).
HWND FindDialog(DWORD threadId, DWORD processId, const wchar_t* title, HWND owner = nullptr);

std::wstring ControlText(HWND control);
std::wstring DlgItemText(HWND dialog, int id);
void SetDlgItemTextRemote(HWND dialog, int id, const std::wstring& text);
bool IsChecked(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);
bool IsShown(HWND dialog, int id);
// Activates the first link of a link control, returning at once.
void PostLinkActivation(HWND dialog, int id);
// A click that returns at once: the dialog may open a modal box in response.
void PostClick(HWND dialog, int id);
// A click that returns when the dialog has handled it.
void SendClick(HWND dialog, int id);

// The lines of a drop-down list, and the one it shows (empty for none).
std::vector<std::wstring> ComboLines(HWND dialog, int id);
std::wstring ComboShown(HWND dialog, int id);
// Chooses the line with this text as a user does: the list's selection
// moves to it and the dialog hears of the change. Returns at once (the
// dialog may open a modal box in response); false when there is no such line.
bool PostComboChoice(HWND dialog, int id, const std::wstring& line);

// A list view of this process (its texts come back through a pointer): the
// column titles, every row's texts, and the row chosen (-1 for none).
std::vector<std::wstring> ListViewColumnTitles(HWND list);
std::vector<std::vector<std::wstring>> ListViewRows(HWND list);
int ListViewSelectedRow(HWND list);

// A message box owned by `owner`: its text, and its answer.
struct MessageBoxSeen {
    HWND window = nullptr;
    std::wstring text;
};
MessageBoxSeen WaitForMessageBox(HWND owner, DWORD timeoutMs = 10000);
// Presses a button of the box and waits until the box has gone.
bool AnswerMessageBox(HWND box, int button);

// One modal dialog run on a thread of this process.
class ModalDialogThread {
public:
    // `run` calls DialogBoxParamW and returns its result.
    explicit ModalDialogThread(std::function<INT_PTR()> run);
    ~ModalDialogThread();
    HWND WaitForWindow(const wchar_t* title, DWORD timeoutMs = 10000);
    // Waits for the dialog to end; false at the deadline.
    bool Join(INT_PTR& result, DWORD timeoutMs = 10000);

private:
    UniqueKernelHandle m_hThread;
    DWORD m_threadId = 0;
    std::function<INT_PTR()> m_run;
    INT_PTR m_result = -1;
    static DWORD WINAPI Main(void* self);
};

// The dialog test host (tools/dialoghost.exe) run as its own process.
class DialogHost {
public:
    explicit DialogHost(const std::wstring& arguments);
    ~DialogHost();  // ends the host if it still runs
    bool Started() const { return static_cast<bool>(m_hProcess); }
    DWORD ProcessId() const { return m_processId; }
    // A new Wine process can take long to show its first window on a
    // machine busy with other work: the deadline is generous.
    HWND WaitForWindow(const wchar_t* title, DWORD timeoutMs = 60000);
    // Waits for the host to exit; false at the deadline.
    bool WaitForExit(DWORD& exitCode, DWORD timeoutMs = 15000);

private:
    UniqueKernelHandle m_hProcess;
    DWORD m_processId = 0;
};

// Settings dialogs in this process: the state they share with the tray
// program (the bold font, the update-available event).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <utility>

#include "tests/win/dialogs/dialog_driver.h"
#include "tray/res/resource.h"
#include "tray/settings_dialog.h"
#include "tray/update.h"

namespace {
void InitLinkControl()
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
}

std::unique_ptr<ModalDialogThread> StartSettingsDialog()
{
    return std::make_unique<ModalDialogThread>([] {
        return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETTINGS), nullptr, SettingsDlgProc,
                               0);
    });
}

// The dialog once it is in its message loop: its first service-state poll,
// posted at WM_INITDIALOG, has hidden the note that the template shows (no
// service runs here). A dialog driven while its thread was still creating it
// was seen to hang under Wine, with a second dialog being made.
HWND WaitUntilRunning(ModalDialogThread& thread)
{
    HWND dialog = thread.WaitForWindow(L"Velmorin");
    if (dialog && !WaitUntil(kDialogWaitMs, [&] { return !IsShown(dialog, IDC_STATIC_STOP_SERVICE); }))
        return nullptr;
    return dialog;
}

LONG FontWeight(HFONT font)
{
    LOGFONTW description = {};
    return GetObjectW(font, sizeof(description), &description) ? description.lfWeight : -1;
}

TEST(SingleSettingsDialog, SecondDialogBringsTheFirstForwardAndLeavesItsFontAlone)
{
    InitLinkControl();
    auto first = StartSettingsDialog();
    HWND dialog = WaitUntilRunning(*first);
    ASSERT_NE(dialog, nullptr);
    HFONT bold = SettingsDialogBoldFont();
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(FontWeight(bold), FW_BOLD);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_SYSLINK_SERVICE_STATE, WM_GETFONT, 0, 0)), bold);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendDlgItemMessageW(dialog, IDC_STATIC_STOP_SERVICE, WM_GETFONT, 0, 0)), bold);

    SendMessageW(dialog, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(dialog));

    INT_PTR result = 0;
    auto second = StartSettingsDialog();
    ASSERT_TRUE(second->Join(result)) << "the second dialog stays open";
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(WaitUntil(kDialogWaitMs, [&] { return !IsIconic(dialog); })) << "the open dialog is not restored";
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(SettingsDialogBoldFont(), bold) << "the second dialog replaced or deleted the first one's font";
    EXPECT_EQ(FontWeight(bold), FW_BOLD);

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(first->Join(result));
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(SettingsDialogBoldFont(), nullptr) << "the font is deleted with its dialog";

    // Once the first one has closed, a dialog opens again.
    auto third = StartSettingsDialog();
    HWND again = WaitUntilRunning(*third);
    ASSERT_NE(again, nullptr);
    PostMessageW(again, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(third->Join(result));
    EXPECT_EQ(result, IDCANCEL);
}
// An update found while the dialog is open shows once the one-second timer
// has fired.
TEST(SettingsDialogVersionLink, OffersAnUpdateFoundWhileOpen)
{
    InitLinkControl();
    UniqueKernelHandle updateAvailable(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    struct RestoreEvent {
        HANDLE saved;
        ~RestoreEvent() { g_hUpdateAvailableEvent = saved; }
    } restore{std::exchange(g_hUpdateAvailableEvent, updateAvailable.get())};

    auto thread = StartSettingsDialog();
    HWND dialog = WaitUntilRunning(*thread);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(DlgItemText(dialog, IDC_SYSLINK_VISIT_NORWYN), L"Current version: 0.0.6.8 <a>norwyn.example</a>");
    SetEvent(updateAvailable.get());
    EXPECT_TRUE(WaitUntil(5000, [&] {
        return DlgItemText(dialog, IDC_SYSLINK_VISIT_NORWYN) ==
               L"A product update is available! <a>Click here to update now</a>";
    }));

    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    INT_PTR result = 0;
    EXPECT_TRUE(thread->Join(result));
}
} // namespace

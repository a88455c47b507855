#pragma once
// The settings dialog: service state with a start/stop link, the prioritizer
// settings of "Software\Velmorin" under HKEY_LOCAL_MACHINE, the version or
// update link. Run with DialogBoxParamW(instance, IDD_SETTINGS, nullptr,
// SettingsDlgProc, 0), on a thread of its own; the process needs Common
// Controls 6 with the link class registered (InitCommonControlsEx,
// ICC_LINK_CLASS).
//
// One settings dialog at a time: a dialog opened while another one is open
// brings that one to the front and ends at once with IDCANCEL.
#include <windows.h>

#include <string>

INT_PTR CALLBACK SettingsDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam);

// The control's whole text, however long.
std::wstring GetDlgItemString(HWND hDlg, int id);

// The bold font of the two status texts; owned by the open settings dialog,
// null while none is open.
HFONT SettingsDialogBoldFont();

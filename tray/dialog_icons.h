#pragma once
// The program's icon on the title bar and task button of a dialog without an
// owner (the settings and profiles dialogs).
#include <windows.h>

// Loads icon IDI_APP at 16 and 32 pixels from the dialog's module and sets
// them as its small and big icons.
void SetDialogIcons(HWND hDlg);

// Destroys the icons SetDialogIcons set; at WM_DESTROY.
void DestroyDialogIcons(HWND hDlg);

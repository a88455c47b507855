#include "tray/dialog_icons.h"

#include <utility>

#include "common/win32/unique_handle.h"
#include "tray/res/resource.h"

void SetDialogIcons(HWND hDlg)
{
    const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hDlg, GWLP_HINSTANCE));
    for (auto [size, kind] : {std::pair{16, ICON_SMALL}, std::pair{32, ICON_BIG}}) {
        auto icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, size, size, 0));
        SendMessageW(hDlg, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    }
}

void DestroyDialogIcons(HWND hDlg)
{
    for (WPARAM kind : {ICON_SMALL, ICON_BIG})
        UniqueIcon icon(reinterpret_cast<HICON>(SendMessageW(hDlg, WM_SETICON, kind, 0)));
}

// The About box: name, version, notices and the product web page as a link.
#include "ui/ui.h"

#include "resource.h"
#include "system/instance.h"

INT_PTR CALLBACK about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

namespace {

INT_PTR on_init_dialog(HWND dialog) {
  SetWindowTextA(GetDlgItem(dialog, IDC_ABOUT_VERSION), QUELTO_VERSION_TEXT);
  make_hyperlink(dialog, IDC_ABOUT_LINK);
  return FALSE;
}

INT_PTR on_command(HWND dialog, WPARAM wparam) {
  // The notification code is not looked at: the link's click arrives as STN_CLICKED.
  switch (LOWORD(wparam)) {
    case IDOK:
    case IDCANCEL:
      EndDialog(dialog, 1);
      return TRUE;
    case IDC_ABOUT_LINK:
      // Without a handler for the address nothing happens and the box stays open.
      ShellExecuteA(dialog, "open", QUELTO_HOMEPAGE, "", "", SW_SHOW);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

INT_PTR CALLBACK about_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return on_init_dialog(dialog);
    case WM_COMMAND:
      return on_command(dialog, wparam);
  }
  return FALSE;
}

// No owner: the bar stays enabled and keeps refreshing, and another box can open over this one.
int show_about_box(HWND) {
  DialogBoxParamA(app_instance, MAKEINTRESOURCEA(IDD_ABOUT), nullptr, about_dialog_proc, 0);
  return 0;
}

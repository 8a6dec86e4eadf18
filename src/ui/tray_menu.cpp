// Notification-area icon and the popup menu it shares with the bar.
#include <stddef.h>

#include "core/ui_rules.h"
#include "diag/trace.h"
#include "system/instance.h"
#include "ui/ui.h"

// The shell is handed the record in its first form only (no members after the tip), so older
// and newer shells read the same bytes; the declared record is larger and its tail stays unused.
// The declared tip has grown to 128 characters since; the first form holds 64 of them.
constexpr DWORD tray_record_length = 88;
constexpr int tray_tip_count = 64;
static_assert(offsetof(NOTIFYICONDATAA, hIcon) == 20, "hIcon offset");
static_assert(offsetof(NOTIFYICONDATAA, szTip) + tray_tip_count == tray_record_length,
              "the first form ends after a 64-character tip");

namespace {

// Windows 7 and later; looked up in user32, which every window program has loaded already.
typedef BOOL(WINAPI* ChangeFilterEx)(HWND window, UINT message, DWORD action, void* status);

bool change_window_message_filter(void* context, uint32_t message, uint32_t action) {
  ChangeFilterEx change = (ChangeFilterEx)(void*)GetProcAddress(GetModuleHandleA("user32.dll"),
                                                                "ChangeWindowMessageFilterEx");
  return change && change(static_cast<HWND>(context), message, action, nullptr);
}

const MessageFilterCalls message_filter_calls = {change_window_message_filter};

// The add, or, where the shell refuses it, whether the icon is there all the same: a shell that
// timed the add out may have made the icon anyway, and refuses a second add for it.
BOOL place_tray_icon() {
  return Shell_NotifyIconA(NIM_ADD, &tray_icon_data) ||
         Shell_NotifyIconA(NIM_MODIFY, &tray_icon_data);
}

}  // namespace

NOTIFYICONDATAA tray_icon_data;
HMENU popup_menu;
UINT taskbar_created_message;

BOOL add_tray_icon(HWND owner, const char* tip, UINT icon_id) {
  tray_icon_data.cbSize = tray_record_length;
  tray_icon_data.hWnd = owner;
  tray_icon_data.uID = icon_id;
  tray_icon_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  tray_icon_data.uCallbackMessage = WM_USER;
  // The resource's own small image: the notification area shows icons at the small-icon size,
  // and LoadIconA's large image shrunk to it is blurred. Shared, so never destroyed; the re-adds
  // hand over this same record, and with it this icon.
  tray_icon_data.hIcon = static_cast<HICON>(
      LoadImageA(app_instance, MAKEINTRESOURCEA(icon_id), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  lstrcpynA(tray_icon_data.szTip, tip, tray_tip_count);
  // A shell that restarts (after a crash or an update) builds a new notification area without
  // the icons of the old one, and a shell that was not ready yet refuses the first add; either
  // announces its new area to every top-level window with this message.
  taskbar_created_message = RegisterWindowMessageA("TaskbarCreated");
  // A bar with higher rights than the shell (run as administrator) would never get the
  // announcement: the system drops registered messages from processes of a lower level.
  allow_message(&message_filter_calls, owner, taskbar_created_message);
  return place_tray_icon();
}

// The same record again: same window, id, tip and callback. The shell refuses an add for an
// icon it still shows, so a second announcement or a retry leaves one icon.
BOOL restore_tray_icon() { return place_tray_icon(); }

BOOL remove_tray_icon() { return Shell_NotifyIconA(NIM_DELETE, &tray_icon_data); }

void load_popup_menu(UINT menu_id) {
  HMENU menu = LoadMenuA(app_instance, MAKEINTRESOURCEA(menu_id));
  if (!menu) debug_print("LoadMenu: %s\n", last_error_text());
  popup_menu = GetSubMenu(menu, 0);
  if (!popup_menu) debug_print("GetSubMenu: %s\n", last_error_text());
}

int show_popup_menu(HWND owner, UINT mouse_message) {
  if (!opens_popup_menu(mouse_message)) return 0;
  // The owner must be foreground before TrackPopupMenu, or the menu does not close when the
  // user clicks elsewhere.
  SetForegroundWindow(owner);
  POINT cursor;
  GetCursorPos(&cursor);
  // No TPM_RETURNCMD: a chosen item reaches the owner as an ordinary WM_COMMAND.
  TrackPopupMenu(popup_menu, TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, owner, nullptr);
  // A message to the owner after the menu closes makes the next click on the icon open it
  // again at once instead of only dismissing the old one.
  PostMessageA(owner, WM_NULL, 0, 0);
  return 1;
}

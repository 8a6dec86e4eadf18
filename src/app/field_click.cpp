// Click actions of the key letters and the uptime field.
#include "app/bar.h"
#include "core/ui_rules.h"
#include "diag/trace.h"
#include "resource.h"
#include "settings/settings.h"

const char field_proc_property[] = "_QueltoKeys_Original_Proc_";

static int field_id(HWND window) {
  if (window == caps_field) return IDC_BAR_CAPS;
  if (window == num_field) return IDC_BAR_NUM;
  if (window == scroll_field) return IDC_BAR_SCROLL;
  if (window == uptime_field) return IDC_BAR_UPTIME;
  return 0;
}

static void on_left_button_up(HWND window) {
  FieldClick click = field_click(field_id(window));
  switch (click.action) {
    case FieldAction::toggle_lock_key:
      // A press and a release make the system toggle the key as the keyboard would; the
      // letter follows at the next refresh tick.
      keybd_event(click.virtual_key, lock_key_scan_code, lock_key_press_flags, 0);
      keybd_event(click.virtual_key, lock_key_scan_code, lock_key_release_flags, 0);
      break;
    case FieldAction::switch_uptime:
      settings.login_uptime = flipped_flag(settings.login_uptime);
      update_uptime_label();
      show_flags_in_options();
      save_settings();
      break;
    case FieldAction::none:
      break;
  }
}

LRESULT CALLBACK field_click_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (settings.debug && field_traces_message(message))
    debug_print("QueltoSC [%X]: [%s]\n", (unsigned)(UINT_PTR)window, message_name((int32_t)message));
  WNDPROC original = (WNDPROC)GetPropA(window, field_proc_property);
  if (message == WM_LBUTTONUP) on_left_button_up(window);
  return CallWindowProcA(original, window, message, wparam, lparam);
}

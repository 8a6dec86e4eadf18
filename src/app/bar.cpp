// Bar window. (Placeholder: creates, shows and closes the bar.)
#include "app/bar.h"

#include "resource.h"

HWND bar_window;
HWND name_field, free_field, total_field, uptime_label, uptime_field, rx_field, tx_field, cpu_field,
    caps_field, num_field, scroll_field;
HBRUSH name_brush, field_brush, alarm_brush;

void toggle_title_bar(HWND) {}
void apply_ontop() {}
void update_uptime_label() {}

INT_PTR CALLBACK bar_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      bar_window = window;
      SetWindowTextA(window, "Quelto " QUELTO_VERSION_TEXT);
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wparam) == 0 && LOWORD(wparam) == IDM_EXIT) {
        DestroyWindow(window);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

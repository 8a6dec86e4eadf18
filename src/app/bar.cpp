// The bar: placement, title bar, dragging by free points, commands, field colours, teardown.
#include "app/bar.h"

#include <stdio.h>

#include "app/monitors.h"

#include "core/bar_rules.h"
#include "core/dpi_rules.h"
#include "core/ui_rules.h"
#include "diag/trace.h"
#include "metrics/metrics.h"
#include "resource.h"
#include "settings/settings.h"
#include "system/instance.h"
#include "ui/ui.h"

HWND bar_window;
HWND name_field, free_field, total_field, uptime_label, uptime_field, rx_field, tx_field, cpu_field,
    caps_field, num_field, scroll_field;
HBRUSH name_brush, field_brush, alarm_brush;

UINT monitor_width, monitor_height;
UINT_PTR refresh_timer;
BYTE drag_pending;
BYTE first_tick_done;
// A refused tray add, tried again about every 2 s until the icon is there.
Retry tray_retry;
// The stored colour for a desktop that was not there yet, tried again at every sample.
Retry desktop_retry;
// The stored colour owed to the desktop after a broadcast that the shell answers with its own.
ShellFollowUp desktop_follow_up;
// Set by a change of the displays, acted on at the next tick, once the change has settled.
BYTE display_change_pending;
// Where the template put the bar, before it went to the stored corner: the start-up check
// measures the monitor that holds this point.
POINT template_corner;

namespace {

// SC_MOVE with HTCAPTION: a move started by dragging the caption, real or made by our hit test.
constexpr WPARAM caption_drag_move = 0xF012;

constexpr TooltipRow bar_tooltips[] = {
    {IDC_BAR_MEM_LABEL, "Show Memory info"},
    {IDC_BAR_FREE_LABEL, "Show Free Memory"},
    {IDC_BAR_FREE, "Show Free Memory"},
    {IDC_BAR_TOTAL_LABEL, "Show Total Memory"},
    {IDC_BAR_TOTAL, "Show Total Memory"},
    {IDC_BAR_UPTIME_LABEL, "Show Uptime/Login Time"},
    {IDC_BAR_UPTIME, "Show Uptime/Login Time"},
    {IDC_BAR_RX_LABEL, "Show Network Receive rate (KBytes/second)"},
    {IDC_BAR_RX, "Show Network Receive rate (KBytes/second)"},
    {IDC_BAR_TX_LABEL, "Show Network Transmit rate (KBytes/second)"},
    {IDC_BAR_TX, "Show Network Transmit rate (KBytes/second)"},
    {IDC_BAR_CPU_LABEL, "Show CPU Utilization"},
    {IDC_BAR_CPU, "Show CPU Utilization"},
    {IDC_BAR_CAPS, "Show/toggle CapsLock state"},
    {IDC_BAR_NUM, "Show/toggle NumLock state"},
    {IDC_BAR_SCROLL, "Show/toggle ScrollLock state"},
    {0, nullptr},
};

// The monitors as they are now, in both pixels: the corner meets the window through them.
MonitorPairs monitors;

// The size, in stored pixels, of the monitor that the off-screen check measures.
void read_monitor_size(HMONITOR monitor) {
  MONITORINFO info = {};
  info.cbSize = 40;
  if (GetMonitorInfoA(monitor, &info)) {
    MonitorArea stored =
        stored_area({info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                     info.rcMonitor.bottom},
                    monitors.pairs, monitors.count);
    monitor_width = (UINT)(stored.right - stored.left);
    monitor_height = (UINT)(stored.bottom - stored.top);
  }
}

BarPosition on_screen(int32_t stored_x, int32_t stored_y) {
  return stored_to_screen(stored_x, stored_y, monitors.pairs, monitors.count);
}

// The stored corner for where the window stands.
void store_corner(int32_t screen_x, int32_t screen_y) {
  BarPosition stored = screen_to_stored(screen_x, screen_y, monitors.pairs, monitors.count);
  settings.x_pos = stored.x;
  settings.y_pos = stored.y;
}

void look_up_fields(HWND window) {
  name_field = GetDlgItem(window, IDC_BAR_NAME);
  free_field = GetDlgItem(window, IDC_BAR_FREE);
  total_field = GetDlgItem(window, IDC_BAR_TOTAL);
  uptime_label = GetDlgItem(window, IDC_BAR_UPTIME_LABEL);
  uptime_field = GetDlgItem(window, IDC_BAR_UPTIME);
  rx_field = GetDlgItem(window, IDC_BAR_RX);
  tx_field = GetDlgItem(window, IDC_BAR_TX);
  cpu_field = GetDlgItem(window, IDC_BAR_CPU);
  caps_field = GetDlgItem(window, IDC_BAR_CAPS);
  num_field = GetDlgItem(window, IDC_BAR_NUM);
  scroll_field = GetDlgItem(window, IDC_BAR_SCROLL);
}

void subclass_field(HWND field) {
  SetPropA(field, field_proc_property, (HANDLE)(LONG_PTR)GetWindowLongA(field, GWL_WNDPROC));
  SetWindowLongA(field, GWL_WNDPROC, (LONG)(LONG_PTR)field_click_proc);
}

void set_bar_icons(HWND window) {
  SendMessageA(window, WM_SETICON, ICON_BIG,
               (LPARAM)LoadIconA(app_instance, MAKEINTRESOURCEA(IDI_QUELTO)));
  SendMessageA(window, WM_SETICON, ICON_SMALL,
               (LPARAM)LoadIconA(app_instance, MAKEINTRESOURCEA(IDI_QUELTO)));
}

// The template always starts with a caption; a captionless bar is reached by one toggle, after
// which its top-left corner is put back on the saved position. The stored corner itself is kept
// as it was read: taken back from the screen it could come back a pixel off.
void restore_title_bar(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  int width = rect.right - rect.left;
  int height = rect.bottom - rect.top;
  BarPosition stored = {settings.x_pos, settings.y_pos};
  BarPosition screen = on_screen(stored.x, stored.y);
  SetWindowPos(window, nullptr, screen.x, screen.y, width, height,
               SWP_NOZORDER | SWP_FRAMECHANGED);
  if (settings.tbar) return;
  toggle_title_bar(window);
  settings.x_pos = stored.x;
  settings.y_pos = stored.y;
  SetWindowPos(window, nullptr, screen.x, screen.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

INT_PTR on_init_dialog(HWND window) {
  char title[32];
  snprintf(title, sizeof title, "Quelto %s", QUELTO_VERSION_TEXT);
  SetWindowTextA(window, title);
  bar_window = window;

  // The window still stands at the template's position: this is the monitor that holds it.
  monitor_pairs_now(&monitors);
  read_monitor_size(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
  RECT template_rect;
  GetWindowRect(window, &template_rect);
  template_corner = {template_rect.left, template_rect.top};
  MonitorArea areas[max_monitors];
  size_t area_count = stored_areas(monitors, areas);
  BarPosition position = checked_position(settings.x_pos, settings.y_pos, monitor_width,
                                          monitor_height, areas, area_count);
  settings.x_pos = position.x;
  settings.y_pos = position.y;

  refresh_tick();
  apply_ontop();
  look_up_fields(window);
  subclass_field(caps_field);
  subclass_field(num_field);
  subclass_field(scroll_field);
  subclass_field(uptime_field);
  show_readings();
  set_bar_icons(window);
  restore_title_bar(window);
  save_settings();
  load_popup_menu(IDM_POPUP);
  retry_tried(&tray_retry, add_tray_icon(bar_window, "Quelto", IDI_QUELTO));
  update_uptime_label();
  add_tooltips(window, 150, 100, 10000, bar_tooltips);
  refresh_timer = SetTimer(window, IDT_REFRESH, 244, nullptr);
  return TRUE;
}

// The stored colour for the shell's desktop at every moment that applies it unasked (the first
// tick, an erase of the bar, a new shell's announcement, ...): one that finds no desktop is
// tried again at the following samples until one is there, and of such a stretch of failures
// only the first is traced. The user's own commands trace every failure.
void apply_desktop_colors_until_found() {
  retry_tried(&desktop_retry, set_desktop_icon_colors(0, retry_traces_failure(&desktop_retry)));
}

// The start-up check again, on the monitors as they are now; the stored corner is not touched,
// so the bar goes back to it when its monitor returns, and nothing is saved.
void follow_display_change(HWND window) {
  monitor_pairs_now(&monitors);
  read_monitor_size(MonitorFromPoint(template_corner, MONITOR_DEFAULTTONEAREST));
  MonitorArea areas[max_monitors];
  size_t area_count = stored_areas(monitors, areas);
  RECT rect;
  GetWindowRect(window, &rect);
  DisplayChangeMove move = bar_after_display_change(
      settings.x_pos, settings.y_pos, rect.left, rect.top, monitor_width, monitor_height, areas,
      area_count, monitors.pairs, monitors.count);
  if (move.move)
    SetWindowPos(window, nullptr, move.x, move.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR on_timer(WPARAM timer_id) {
  if (timer_id != IDT_REFRESH) return FALSE;
  refresh_tick();
  show_readings();
  if (!first_tick_done) {
    first_tick_done = 1;
    apply_desktop_colors_until_found();
  } else if (tick_phase == 0) {  // this tick took a sample
    bool owed = follow_up_due(&desktop_follow_up);
    if (retry_due(&desktop_retry, 1) || owed) apply_desktop_colors_until_found();
  }
  if (retry_due(&tray_retry, tray_retry_ticks)) retry_tried(&tray_retry, restore_tray_icon());
  if (display_change_pending) {
    display_change_pending = 0;
    follow_display_change(bar_window);
  }
  return TRUE;
}

// A restarted shell has a new notification area without the icon, and a new desktop in its
// own default colours.
void on_taskbar_created() {
  retry_tried(&tray_retry, restore_tray_icon());
  apply_desktop_colors_until_found();
}

void relocate_bar(HWND window) {
  BarPosition screen = on_screen(0, 100);
  SetWindowPos(window, nullptr, screen.x, screen.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  settings.x_pos = 0;
  settings.y_pos = 100;
  save_settings();
}

INT_PTR on_command(HWND window, WPARAM wparam) {
  if (settings.debug)
    debug_print("WM_COMMAND: cmd: %08X, target: %08X\n", (unsigned)HIWORD(wparam),
                (unsigned)LOWORD(wparam));
  switch (bar_command(HIWORD(wparam), LOWORD(wparam))) {
    case BarCommand::exit:
      DestroyWindow(window);
      return TRUE;
    case BarCommand::toggle_title_bar:
      toggle_title_bar(window);
      return TRUE;
    case BarCommand::options:
      show_options();
      return TRUE;
    case BarCommand::about:
      show_about_box(window);
      return TRUE;
    case BarCommand::interfaces:
      open_iface_window();
      return TRUE;
    case BarCommand::relocate:
      relocate_bar(window);
      return TRUE;
    case BarCommand::pick_icon_color:
      set_desktop_icon_colors(1);
      return TRUE;
    case BarCommand::set_icon_colors:
      set_desktop_icon_colors(0);
      return TRUE;
    case BarCommand::none:
      break;
  }
  return FALSE;
}

// Every paint of every field comes here four times a second: brushes are made once and kept.
HBRUSH kept_brush(HBRUSH& brush, COLORREF color) {
  if (!brush) brush = CreateSolidBrush(color);
  return brush;
}

INT_PTR on_ctl_color_static(HDC dc, HWND control) {
  FieldColors colors = field_colors(GetDlgCtrlID(control), readings.low_memory,
                                    readings.lock_keys, settings.editfg, settings.editbg);
  HBRUSH brush = nullptr;
  switch (colors.paint) {
    case FieldPaint::none:
      return FALSE;
    case FieldPaint::name:
      brush = kept_brush(name_brush, colors.background);
      break;
    case FieldPaint::alarm:
      brush = kept_brush(alarm_brush, colors.background);
      break;
    case FieldPaint::field:
    case FieldPaint::lit_key:
      brush = kept_brush(field_brush, settings.editbg);
      break;
  }
  SetTextColor(dc, colors.text);
  SetBkColor(dc, colors.background);
  return (INT_PTR)brush;
}

// With the title bar hidden, whatever the bar itself would call client area acts as a caption,
// so the bar can be dragged (and right-clicked for the menu) by any free point.
INT_PTR on_nc_hit_test(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (settings.tbar) return FALSE;
  if (DefWindowProcA(window, message, wparam, lparam) != HTCLIENT) return FALSE;
  SetWindowLongPtrA(window, DWLP_MSGRESULT, HTCAPTION);
  return TRUE;
}

INT_PTR on_exit_size_move(HWND window) {
  if (drag_pending) {
    RECT rect;
    GetWindowRect(window, &rect);
    store_corner(rect.left, rect.top);
    save_settings();
    drag_pending = 0;
  }
  return TRUE;
}

INT_PTR on_destroy(HWND window) {
  if (refresh_timer) {
    KillTimer(window, refresh_timer);
    refresh_timer = 0;
  }
  close_cpu_query();
  remove_tray_icon();
  // A flag flipped in Options reaches the file only with a save; the last chance is now.
  save_changed_settings();
  PostQuitMessage(0);
  return TRUE;
}

// The session ends (logoff, shutdown, a restart for updates): Windows may end the process at
// any moment once this returns, without a WM_DESTROY, so what is not saved now is lost. The
// bar never delays the end: WM_QUERYENDSESSION gets the default answer, yes.
INT_PTR on_end_session(WPARAM ending) {
  if (ending) save_changed_settings();
  return TRUE;
}

}  // namespace

void toggle_title_bar(HWND window) {
  LONG style = GetWindowLongA(window, GWL_STYLE) ^ WS_CAPTION;
  SetWindowLongA(window, GWL_STYLE, style);
  int caption = GetSystemMetrics((GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_APPWINDOW)
                                     ? SM_CYCAPTION
                                     : SM_CYSMCAPTION);
  RECT rect;
  GetWindowRect(window, &rect);
  CaptionGeometry geometry = caption_geometry(rect.top, rect.bottom - rect.top, caption,
                                              (style & WS_CAPTION) == WS_CAPTION);
  SetWindowPos(window, nullptr, rect.left, geometry.top, rect.right - rect.left, geometry.height,
               SWP_NOZORDER | SWP_FRAMECHANGED);
  settings.tbar = geometry.tbar;
  store_corner(rect.left, geometry.top);
  save_settings();
}

void apply_ontop() {
  SetWindowPos(bar_window, settings.ontop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE);
}

void update_uptime_label() {
  SetWindowTextA(uptime_label, settings.login_uptime ? "Login" : "Uptime");
}

INT_PTR CALLBACK bar_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (settings.debug && bar_traces_message(message))
    debug_print("Quelto: [%s] %08X\n", message_name((int32_t)message), message);

  // Registered at run time, so it cannot be a case below; 0 (no registration) never matches.
  if (message == taskbar_created_message && taskbar_created_message) {
    on_taskbar_created();
    return FALSE;
  }

  // The default handling of these still runs (an erase still erases the background).
  switch (desktop_color_moment(message)) {
    case DesktopColorMoment::now:
      apply_desktop_colors_until_found();
      return FALSE;
    case DesktopColorMoment::after_the_shell:
      follow_up_after_shell(&desktop_follow_up);
      return FALSE;
    case DesktopColorMoment::none:
      break;
  }

  switch (message) {
    case WM_INITDIALOG:
      return on_init_dialog(window);
    case WM_TIMER:
      return on_timer(wparam);
    case WM_COMMAND:
      return on_command(window, wparam);
    case WM_CLOSE:
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      return on_destroy(window);
    case WM_ENDSESSION:
      return on_end_session(wparam);
    case WM_NCHITTEST:
      return on_nc_hit_test(window, message, wparam, lparam);
    case WM_SYSCOMMAND:
      if (wparam == caption_drag_move) drag_pending = 1;
      return FALSE;
    case WM_EXITSIZEMOVE:
      return on_exit_size_move(window);
    case WM_NCRBUTTONUP:
      show_popup_menu(window, WM_RBUTTONUP);
      return FALSE;
    case WM_USER:
      show_popup_menu(window, (UINT)lparam);
      return FALSE;
    case WM_DISPLAYCHANGE:
      display_change_pending = 1;
      return FALSE;
    case WM_CTLCOLORSTATIC:
      return on_ctl_color_static((HDC)wparam, (HWND)lparam);
  }
  return FALSE;
}

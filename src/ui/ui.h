// Auxiliary windows: tray icon, popup menu, tooltips, Network Interfaces window, About box,
// hyperlinks and the desktop icon-label colour.
#ifndef QUELTO_UI_UI_H
#define QUELTO_UI_UI_H

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

struct TooltipRow {
  int id;  // 0 ends a table
  const char* text;
};

extern NOTIFYICONDATAA tray_icon_data;
extern HMENU popup_menu;
// The shell's "TaskbarCreated" message; 0 until add_tray_icon has registered it.
extern UINT taskbar_created_message;

// Both true when the icon is in the notification area afterwards: added now, or there already
// (a shell that timed an add out may still have made the icon).
BOOL add_tray_icon(HWND owner, const char* tip, UINT icon_id);
BOOL restore_tray_icon();
BOOL remove_tray_icon();
void load_popup_menu(UINT menu_id);
int show_popup_menu(HWND owner, UINT mouse_message);
// max_width in pixels at 96 dpi; the tooltip gets it at the screen's DPI.
int add_tooltips(HWND dialog, int max_width, int initial_delay, int autopop_delay,
                 const TooltipRow* table);

extern HIMAGELIST state_images;
extern volatile BYTE iface_thread_running;
void load_state_images();
void open_iface_window();

int show_about_box(HWND bar);
int make_hyperlink(HWND static_control);
int make_hyperlink(HWND dialog, int control_id);

// True when the desktop's icon list view was found (whether or not its shell answered in time).
// A failure to find it is traced unless trace_failure is false.
bool set_desktop_icon_colors(BYTE pick, bool trace_failure = true);

#endif

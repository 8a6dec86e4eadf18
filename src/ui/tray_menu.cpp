// Tray icon and popup menu. (Placeholder.)
#include "ui/ui.h"

NOTIFYICONDATAA tray_icon_data;
HMENU popup_menu;

BOOL add_tray_icon(HWND, const char*, UINT) { return FALSE; }
BOOL remove_tray_icon() { return FALSE; }
void load_popup_menu(UINT) {}
int show_popup_menu(HWND, UINT) { return 0; }

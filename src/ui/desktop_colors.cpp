// Colours the labels of the desktop's icons: the shell's icon list view gets ci_attr as its text
// colour on a transparent text background, so the labels sit straight on the wallpaper.
#include "ui/ui.h"

#include "diag/trace.h"
#include "settings/settings.h"

// The windows are searched afresh on every call: the shell may have been restarted since.
void set_desktop_icon_colors(BYTE pick) {
  HWND progman = FindWindowA("Progman", "Program Manager");
  if (!progman) {
    debug_print("FindWindow failed\n");
    return;
  }
  // "" and not NULL: only a view without a title is the desktop's.
  HWND view = FindWindowExA(progman, nullptr, "SHELLDLL_DefView", "");
  if (!view) {
    debug_print("FindWindowEx SHELLDLL_DefView failed\n");
    return;
  }
  HWND list = FindWindowExA(view, nullptr, "SysListView32", nullptr);
  if (!list) {
    debug_print("FindWindowEx SysListView32: %s\n", last_error_text());
    return;
  }

  if (pick) {
    // 0 is both a cancel and a chosen black: either way the colour and the file stay as they are.
    COLORREF chosen = pick_color(settings.ci_attr);
    if (chosen) {
      settings.ci_attr = chosen;
      save_settings();
    }
  }

  // The list view lives in the shell's process: each send waits for the shell's thread.
  SendMessageA(list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
  SendMessageA(list, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(settings.ci_attr));
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
}

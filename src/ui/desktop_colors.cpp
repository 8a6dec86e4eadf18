// Colours the labels of the desktop's icons: the shell's icon list view gets ci_attr as its text
// colour on a transparent text background, so the labels sit straight on the wallpaper.
#include "ui/ui.h"

#include "diag/trace.h"
#include "settings/settings.h"

namespace {

// The longest the bar waits for the shell in one call. The system calls a thread hung only after
// about 5 s without pumping; until then this limit is all that keeps a stuck shell from
// stopping the bar's refresh, which comes every 244 ms.
constexpr UINT shell_answer_ms = 100;

// "" and not NULL: only a view without a title is the desktop's.
HWND find_view_under(HWND parent) {
  return FindWindowExA(parent, nullptr, "SHELLDLL_DefView", "");
}

// Some desktops move the icon view out of "Progman" into one of the top-level "WorkerW"
// windows, for one while a wallpaper slideshow runs.
HWND find_icon_view(HWND progman) {
  HWND view = progman ? find_view_under(progman) : nullptr;
  for (HWND worker = nullptr;
       !view && (worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr)) != nullptr;)
    view = find_view_under(worker);
  return view;
}

}  // namespace

// The windows are searched afresh on every call: the shell may have been restarted since.
bool set_desktop_icon_colors(BYTE pick, bool trace_failure) {
  HWND progman = FindWindowA("Progman", "Program Manager");
  HWND view = find_icon_view(progman);
  if (!progman && !view) {
    if (trace_failure) debug_print("FindWindow failed\n");
    return false;
  }
  if (!view) {
    if (trace_failure) debug_print("FindWindowEx SHELLDLL_DefView failed\n");
    return false;
  }
  HWND list = FindWindowExA(view, nullptr, "SysListView32", nullptr);
  if (!list) {
    if (trace_failure) debug_print("FindWindowEx SysListView32: %s\n", last_error_text());
    return false;
  }

  if (pick) {
    // Cancelled: the colour and the file stay as they are, and the colour is applied again.
    COLORREF chosen;
    if (pick_color(settings.ci_attr, &chosen)) {
      settings.ci_attr = chosen;
      save_settings();
    }
  }

  // The list view lives in the shell's process, and the shell may hang. Only whether it answers
  // at all needs a reply, and that wait is bounded; a shell that does not answer in time gets
  // nothing more from this call, so no colour messages pile up in its queue while it hangs, and
  // the next call after it recovers applies the colour.
  DWORD_PTR ignored;
  if (!SendMessageTimeoutA(list, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, shell_answer_ms, &ignored))
    return true;
  // The colour messages carry no pointers: posted, they wait for nothing.
  PostMessageA(list, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(CLR_NONE));
  PostMessageA(list, LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(settings.ci_attr));
  // The list view repaints once it has handled the posted colours (a paint comes after the
  // posted messages in its queue); an UpdateWindow here would wait for the shell without a
  // limit and paint the old colour before the new one had arrived.
  InvalidateRect(list, nullptr, TRUE);
  return true;
}

// Turns a static text control into a link: hand cursor, underline while the pointer is over it,
// dark-blue text (the scheme's link colour in high contrast), and a clean undo when its windows
// go. Everything it needs lives in window properties of the static and of its parent, so any
// number of links in any number of dialogs work without a structure of their own.
#include "ui/ui.h"

#include "core/hyperlink_rules.h"

LRESULT CALLBACK hyperlink_static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK hyperlink_parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

namespace {

const char original_proc_property[] = "_Hyperlink_Original_Proc_";
const char original_font_property[] = "_Hyperlink_Original_Font_";
const char underline_font_property[] = "_Hyperlink_Underline_Font_";
const char from_static_property[] = "_Hyperlink_From_Static_";

bool system_parameters_info_high_contrast(uint32_t* flags) {
  HIGHCONTRASTA high_contrast = {};
  high_contrast.cbSize = sizeof high_contrast;
  if (!SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof high_contrast, &high_contrast, 0))
    return false;
  *flags = high_contrast.dwFlags;
  return true;
}

uint32_t get_sys_color_hot_light() { return GetSysColor(COLOR_HOTLIGHT); }

const LinkColorCalls link_color_calls = {system_parameters_info_high_contrast,
                                         get_sys_color_hot_light};

WNDPROC stored_proc(HWND window) {
  return reinterpret_cast<WNDPROC>(GetPropA(window, original_proc_property));
}

LRESULT pass_on(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Without a stored procedure the window is no longer ours (or never was): let the system
  // answer rather than call through a null pointer.
  if (!proc) return DefWindowProcA(window, message, wparam, lparam);
  return CallWindowProcA(proc, window, message, wparam, lparam);
}

void show_font(HWND window, const char* property) {
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(GetPropA(window, property)), FALSE);
  InvalidateRect(window, nullptr, FALSE);
}

void on_link_mouse_move(HWND window, LPARAM lparam) {
  RECT rect;
  GetWindowRect(window, &rect);
  // Signed: with the capture held, a point left of or above the control is negative.
  POINT point = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  ClientToScreen(window, &point);
  LinkRect link = {rect.left, rect.top, rect.right, rect.bottom};
  switch (link_step_on_mouse_move(GetCapture() == window, point.x, point.y, link)) {
    case LinkStep::become_hot:
      show_font(window, underline_font_property);
      SetCapture(window);
      break;
    case LinkStep::become_plain:
      show_font(window, original_font_property);
      ReleaseCapture();
      break;
    case LinkStep::stay:
      break;
  }
}

void undo_link(HWND window, WNDPROC proc) {
  SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG>(proc));
  RemovePropA(window, original_proc_property);
  SendMessageA(window, WM_SETFONT,
               reinterpret_cast<WPARAM>(GetPropA(window, original_font_property)), FALSE);
  RemovePropA(window, original_font_property);
  HGDIOBJ underline = GetPropA(window, underline_font_property);
  if (underline) DeleteObject(underline);
  RemovePropA(window, underline_font_property);
  RemovePropA(window, from_static_property);
}

}  // namespace

LRESULT CALLBACK hyperlink_static_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = stored_proc(window);
  switch (message) {
    case WM_SETCURSOR: {
      HCURSOR cursor = LoadCursorA(nullptr, IDC_HAND);
      if (!cursor) cursor = LoadCursorA(nullptr, IDC_ARROW);
      SetCursor(cursor);
      return TRUE;
    }
    case WM_MOUSEMOVE:
      on_link_mouse_move(window, lparam);
      break;
    case WM_DESTROY:
      if (proc) undo_link(window, proc);
      break;
  }
  return pass_on(proc, window, message, wparam, lparam);
}

LRESULT CALLBACK hyperlink_parent_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = stored_proc(window);
  switch (message) {
    case WM_CTLCOLORSTATIC:
      if (GetPropA(reinterpret_cast<HWND>(lparam), from_static_property)) {
        // The dialog's own answer first, for its brush and background; only the text colour
        // is the link's.
        LRESULT brush = pass_on(proc, window, message, wparam, lparam);
        // Asked at every paint: a scheme switched while the box is open shows at once.
        SetTextColor(reinterpret_cast<HDC>(wparam), link_text_color(&link_color_calls));
        return brush;
      }
      break;
    case WM_DESTROY:
      if (proc) {
        SetWindowLongA(window, GWL_WNDPROC, reinterpret_cast<LONG>(proc));
        RemovePropA(window, original_proc_property);
      }
      break;
  }
  return pass_on(proc, window, message, wparam, lparam);
}

int make_hyperlink(HWND static_control) {
  HWND parent = GetParent(static_control);
  if (parent) {
    LONG parent_proc = GetWindowLongA(parent, GWL_WNDPROC);
    if (parent_proc != reinterpret_cast<LONG>(hyperlink_parent_proc)) {
      SetPropA(parent, original_proc_property, reinterpret_cast<HANDLE>(parent_proc));
      SetWindowLongA(parent, GWL_WNDPROC, reinterpret_cast<LONG>(hyperlink_parent_proc));
    }
  }

  SetWindowLongA(static_control, GWL_STYLE, GetWindowLongA(static_control, GWL_STYLE) | SS_NOTIFY);

  SetPropA(static_control, original_proc_property,
           reinterpret_cast<HANDLE>(GetWindowLongA(static_control, GWL_WNDPROC)));
  SetWindowLongA(static_control, GWL_WNDPROC, reinterpret_cast<LONG>(hyperlink_static_proc));

  HFONT font = reinterpret_cast<HFONT>(SendMessageA(static_control, WM_GETFONT, 0, 0));
  SetPropA(static_control, original_font_property, font);

  LOGFONTA logfont;
  if (GetObjectA(font, sizeof logfont, &logfont)) {
    logfont.lfUnderline = 1;
    SetPropA(static_control, underline_font_property, CreateFontIndirectA(&logfont));
  }

  SetPropA(static_control, from_static_property, reinterpret_cast<HANDLE>(1));
  return 1;
}

int make_hyperlink(HWND dialog, int control_id) {
  return make_hyperlink(GetDlgItem(dialog, control_id));
}

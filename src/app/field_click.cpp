// Click actions of the key letters and the uptime field. (Placeholder.)
#include "app/bar.h"

const char field_proc_property[] = "_QueltoKeys_Original_Proc_";

LRESULT CALLBACK field_click_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WNDPROC original = (WNDPROC)GetPropA(window, field_proc_property);
  return CallWindowProcA(original, window, message, wparam, lparam);
}

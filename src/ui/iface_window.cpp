// Network Interfaces window: a modeless dialog on a thread of its own that lists the interface
// entries and toggles which of them count toward the bar's rates.
#include "ui/ui.h"

#include "core/iface_rules.h"
#include "diag/trace.h"
#include "metrics/metrics.h"
#include "resource.h"
#include "settings/settings.h"
#include "system/instance.h"
#include "system/system_libs.h"

HIMAGELIST state_images;
volatile BYTE iface_thread_running;

// Used by the window's thread alone.
static HWND iface_list_view;
static int iface_client_width;

typedef BOOL(WINAPI* InitCommonControlsExFunction)(const INITCOMMONCONTROLSEX* classes);
typedef HIMAGELIST(WINAPI* LoadImageListFunction)(HINSTANCE instance, LPCSTR name, int width,
                                                  int grow, COLORREF mask, UINT type, UINT flags);

void load_state_images() {
  // The common controls, whose classes the list view and the tooltips need, from the system
  // directory; a call the library lacks counts as failed.
  InitCommonControlsExFunction init_common_controls_ex = nullptr;
  LoadImageListFunction load_image_list = nullptr;
  const SystemFunction functions[] = {{"InitCommonControlsEx", (void**)&init_common_controls_ex},
                                      {"ImageList_LoadImageA", (void**)&load_image_list},
                                      {nullptr, nullptr}};
  load_system_functions(L"comctl32.dll", functions);
  // The list view's class must be registered before the first window asks for it, and nothing
  // else at start-up registers it.
  INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_LISTVIEW_CLASSES};
  if (init_common_controls_ex) init_common_controls_ex(&classes);
  SetLastError(ERROR_PROC_NOT_FOUND);
  if (load_image_list)
    state_images = load_image_list(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_STATES), 0, 0,
                                   CLR_DEFAULT, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  if (!state_images) debug_print("ImageList_LoadBitmap: %s\n", last_error_text());
}

static void set_row_image(const InterfaceEntry* entry, int image) {
  LVITEMA item = {};
  item.mask = LVIF_IMAGE;
  item.iItem = entry->display_index;
  item.iImage = image;
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
}

static void add_row(InterfaceEntry* entry) {
  char number[16];
  char address[16];
  iface_sel_text(entry, number, sizeof number);
  LVITEMA item = {};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = entry->display_index;
  item.iImage = iface_row_image(entry);
  item.pszText = number;
  // A position past the end puts the row at the end, so the texts go to the row where it went in.
  int row = (int)SendMessageA(iface_list_view, LVM_INSERTITEMA, 0, (LPARAM)&item);
  if (row < 0) return;

  item.iItem = row;
  item.mask = LVIF_TEXT;
  item.iSubItem = 1;
  item.pszText = (char*)iface_ip_text(entry, address);
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
  item.iSubItem = 2;
  item.pszText = entry->description;
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
}

static void on_init_dialog(HWND dialog) {
  iface_list_view = GetDlgItem(dialog, IDC_IFACE_LIST);
  RECT client;
  GetClientRect(dialog, &client);
  iface_client_width = client.right - client.left;

  SendMessageA(iface_list_view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_SUBITEMIMAGES, LVS_EX_SUBITEMIMAGES);
  SendMessageA(iface_list_view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  SendMessageA(iface_list_view, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)state_images);

  for (int i = 0; iface_columns[i].text; ++i) {
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_CENTER;
    column.cx = iface_column_width(iface_columns, i, iface_client_width);
    column.pszText = (char*)iface_columns[i].text;
    column.iSubItem = i;
    SendMessageA(iface_list_view, LVM_INSERTCOLUMNA, i, (LPARAM)&column);
  }

  // Every entry has a number of its own: those whose interface was read come first in list order,
  // the others after them. An entry of the second kind met before some of the first goes in at
  // the end, and the rows inserted at their numbers later push it down to its own.
  for (InterfaceEntry* entry = next_interface(nullptr); entry; entry = next_interface(entry)) add_row(entry);
}

static void on_click(const NMITEMACTIVATE* click) {
  LVHITTESTINFO hit = {};
  hit.pt = click->ptAction;
  hit.iItem = -1;
  SendMessageA(iface_list_view, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit);
  if (const InterfaceEntry* entry = toggle_interface_row(&interface_list, hit.iItem))
    set_row_image(entry, iface_row_image(entry));
  save_settings();
}

static INT_PTR CALLBACK iface_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      on_init_dialog(dialog);
      return TRUE;
    case WM_NOTIFY:
      if (LOWORD(wparam) == IDC_IFACE_LIST && ((const NMHDR*)lparam)->code == (UINT)NM_CLICK)
        on_click((const NMITEMACTIVATE*)lparam);
      return FALSE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;
  }
  return FALSE;
}

static DWORD WINAPI iface_thread(void*) {
  HWND dialog = CreateDialogParamA(app_instance, MAKEINTRESOURCEA(IDD_IFACES), nullptr, iface_dialog_proc, 0);
  if (!dialog) {
    debug_print("CreateDialog: %s\n", last_error_text());
    iface_thread_running = 0;
    return 0;
  }
  MSG msg;
  // -1 (a failed call) ends the loop too rather than spinning on it.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageA(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  iface_thread_running = 0;
  return 0;
}

void open_iface_window() {
  if (iface_thread_running) return;
  iface_thread_running = 1;
  HANDLE thread = CreateThread(nullptr, 0, iface_thread, nullptr, 0, nullptr);
  if (!thread) {
    debug_print("CreateThread: %s\n", last_error_text());
    iface_thread_running = 0;
    return;
  }
  CloseHandle(thread);
}

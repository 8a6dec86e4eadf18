// Network Interfaces window: a modeless dialog on a thread of its own that lists the interface
// entries and toggles which of them count toward the bar's rates.
#include "ui/ui.h"

#include <stdio.h>

#include "core/iface_rules.h"
#include "diag/trace.h"
#include "metrics/metrics.h"
#include "resource.h"
#include "settings/settings.h"
#include "system/instance.h"
#include "system/screen_dpi.h"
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

static void set_row_image(int row, int image) {
  LVITEMA item = {};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  item.iImage = image;
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
}

// Under the list's lock. The row carries the entry's serial, by which a click finds the entry
// that the row shows, whatever became of the list since.
static void add_row(InterfaceEntry* entry) {
  char number[16];
  char address[16];
  iface_sel_text(entry, number, sizeof number);
  LVITEMA item = {};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = entry->display_index;
  item.iImage = iface_row_image(entry);
  item.pszText = number;
  item.lParam = (LPARAM)entry->serial;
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

// Under the list's lock. A chosen interface that counts without an IPv4 address: a row after
// the entries' that says so, named by the choice's serial.
static void add_carried_row(const CarriedChoice& carried) {
  char number[16];
  snprintf(number, sizeof number, "%u", (unsigned)carried.number);
  LVITEMA item = {};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  item.iItem = 0x7FFFFFFF;
  item.iImage = iface_carried_image(carried);
  item.pszText = number;
  item.lParam = (LPARAM)carried.serial;
  int row = (int)SendMessageA(iface_list_view, LVM_INSERTITEMA, 0, (LPARAM)&item);
  if (row < 0) return;
  // The description as the window's code page spells it.
  WCHAR wide[interface_text_capacity];
  char description[interface_text_capacity * 2];
  if (!MultiByteToWideChar(CP_UTF8, 0, carried.keys.description, -1, wide, interface_text_capacity)) wide[0] = 0;
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, description, sizeof description, nullptr, nullptr)) description[0] = 0;
  item.iItem = row;
  item.mask = LVIF_TEXT;
  item.iSubItem = 1;
  item.pszText = (char*)iface_no_address_text;
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
  item.iSubItem = 2;
  item.pszText = description;
  SendMessageA(iface_list_view, LVM_SETITEMA, 0, (LPARAM)&item);
}

// The rebuild of the list that the rows show.
static LONG shown_generation;

// Every entry has a number of its own: those whose interface was read come first in list order,
// the others after them. An entry of the second kind met before some of the first goes in at
// the end, and the rows inserted at their numbers later push it down to its own.
static void fill_rows() {
  lock_interface_list();
  shown_generation = interface_list_generation;
  for (InterfaceEntry* entry = next_interface(nullptr); entry; entry = next_interface(entry)) add_row(entry);
  for (uint32_t i = 0; i < interface_list.carried_count; ++i)
    if (iface_carried_row(interface_list.carried[i])) add_carried_row(interface_list.carried[i]);
  unlock_interface_list();
}

static uint32_t row_serial(int row) {
  LVITEMA item = {};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (row < 0 || !SendMessageA(iface_list_view, LVM_GETITEMA, 0, (LPARAM)&item)) return 0;
  return (uint32_t)item.lParam;
}

static int row_of_serial(uint32_t serial) {
  LVFINDINFOA find = {};
  find.flags = LVFI_PARAM;
  find.lParam = (LPARAM)serial;
  return serial ? (int)SendMessageA(iface_list_view, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&find) : -1;
}

// The rows of a rebuilt list in place of the old ones. The keyboard's place stays on the row of
// the same entry, or on the row at the same place when that one is gone.
static void follow_rebuilt_list() {
  int focused = (int)SendMessageA(iface_list_view, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
  uint32_t serial = row_serial(focused);
  SendMessageA(iface_list_view, WM_SETREDRAW, FALSE, 0);
  SendMessageA(iface_list_view, LVM_DELETEALLITEMS, 0, 0);
  fill_rows();
  int count = (int)SendMessageA(iface_list_view, LVM_GETITEMCOUNT, 0, 0);
  int row = row_of_serial(serial);
  if (row < 0 && focused >= 0) row = focused < count ? focused : count - 1;
  if (row >= 0) {
    LVITEMA state = {};
    state.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    state.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(iface_list_view, LVM_SETITEMSTATE, row, (LPARAM)&state);
    SendMessageA(iface_list_view, LVM_ENSUREVISIBLE, row, FALSE);
  }
  SendMessageA(iface_list_view, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(iface_list_view, nullptr, TRUE);
}

// How often the open window looks whether the list was rebuilt: a row appears or goes well
// within the few seconds that the bar takes to notice a change of the address table.
constexpr UINT iface_follow_timer = 1;
constexpr UINT iface_follow_ms = 500;

static void on_init_dialog(HWND dialog) {
  iface_list_view = GetDlgItem(dialog, IDC_IFACE_LIST);
  RECT client;
  GetClientRect(dialog, &client);
  iface_client_width = client.right - client.left;

  SendMessageA(iface_list_view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_SUBITEMIMAGES, LVS_EX_SUBITEMIMAGES);
  SendMessageA(iface_list_view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES);
  SendMessageA(iface_list_view, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)state_images);

  const UINT dpi = screen_dpi();
  for (int i = 0; iface_columns[i].text; ++i) {
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = LVCFMT_CENTER;
    column.cx = iface_column_width(iface_columns, i, iface_client_width, dpi);
    column.pszText = (char*)iface_columns[i].text;
    column.iSubItem = i;
    SendMessageA(iface_list_view, LVM_INSERTCOLUMNA, i, (LPARAM)&column);
  }
  fill_rows();
  if (!SetTimer(dialog, iface_follow_timer, iface_follow_ms, nullptr)) debug_print("SetTimer: %s\n", last_error_text());
}

// A click on a row, or Space on it: flips the entry the row shows, then the settings file is
// rewritten, also when no row was meant. The save runs without the list's lock (see
// lock_interface_list).
static void toggle_row(int row) {
  uint32_t serial = row_serial(row);
  lock_interface_list();
  int image = -1;
  if (const InterfaceEntry* entry = toggle_interface_serial(&interface_list, serial))
    image = iface_row_image(entry);
  else if (const CarriedChoice* carried = toggle_carried_serial(&interface_list, serial))
    image = iface_carried_image(*carried);
  unlock_interface_list();
  if (image >= 0) set_row_image(row, image);
  save_settings();
}

static void on_click(const NMITEMACTIVATE* click) {
  LVHITTESTINFO hit = {};
  hit.pt = click->ptAction;
  hit.iItem = -1;
  SendMessageA(iface_list_view, LVM_SUBITEMHITTEST, 0, (LPARAM)&hit);
  toggle_row(hit.iItem);
}

// Space toggles the row that has the keyboard's focus, so the choice needs no mouse.
static void on_key_down(const NMLVKEYDOWN* key) {
  if (key->wVKey != VK_SPACE) return;
  int focused = (int)SendMessageA(iface_list_view, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
  if (focused >= 0) toggle_row(focused);
}

static void on_notify(WPARAM wparam, const NMHDR* header) {
  if (LOWORD(wparam) != IDC_IFACE_LIST) return;
  if (header->code == (UINT)NM_CLICK)
    on_click((const NMITEMACTIVATE*)header);
  else if (header->code == (UINT)LVN_KEYDOWN)
    on_key_down((const NMLVKEYDOWN*)header);
}

static INT_PTR CALLBACK iface_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      on_init_dialog(dialog);
      return TRUE;
    case WM_NOTIFY:
      on_notify(wparam, (const NMHDR*)lparam);
      return FALSE;
    case WM_TIMER:
      if (wparam == iface_follow_timer && interface_list_generation != shown_generation) follow_rebuilt_list();
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(dialog);
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, iface_follow_timer);
      PostQuitMessage(0);
      return FALSE;
  }
  return FALSE;
}

static DWORD WINAPI iface_thread(void*) {
  HWND dialog = CreateDialogParamA(app_instance, MAKEINTRESOURCEA(IDD_IFACES), nullptr, iface_dialog_proc, 0);
  if (!dialog) {
    debug_print("CreateDialog: %s\n", last_error_text());
    interface_list_shown = 0;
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
  interface_list_shown = 0;
  iface_thread_running = 0;
  return 0;
}

void open_iface_window() {
  if (iface_thread_running) return;
  iface_thread_running = 1;
  // Nothing watches the address table while nothing is chosen: the window starts from the table
  // as it is now, and has it watched while it is open.
  refresh_interface_list();
  interface_list_shown = 1;
  HANDLE thread = CreateThread(nullptr, 0, iface_thread, nullptr, 0, nullptr);
  if (!thread) {
    debug_print("CreateThread: %s\n", last_error_text());
    interface_list_shown = 0;
    iface_thread_running = 0;
    return;
  }
  CloseHandle(thread);
}

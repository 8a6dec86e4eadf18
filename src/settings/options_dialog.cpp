// Options dialog (data-field colours and four flags) and the system colour chooser.
#include <windows.h>
#include <commdlg.h>

// The one include of the bar outside it: the dialog acts on the bar's field brush, its uptime
// label and its place above other windows.
#include "app/bar.h"
#include "core/options_core.h"
#include "core/ui_rules.h"
#include "diag/trace.h"
#include "resource.h"
#include "settings/settings.h"
#include "system/instance.h"
#include "system/system_libs.h"
#include "ui/ui.h"

// Offered again by every chooser until the process ends; never saved.
COLORREF custom_colors[16];

const TooltipRow options_tooltips[] = {
    {IDC_OPT_FG_LABEL, "Select foreground color of data fields"},
    {IDC_OPT_FG_EDIT, "Select foreground color of data fields"},
    {IDC_OPT_FG_BROWSE, "View color selector for foreground color"},
    {IDC_OPT_BG_LABEL, "Select background color of data fields"},
    {IDC_OPT_BG_EDIT, "Select background color of data fields"},
    {IDC_OPT_BG_BROWSE, "View color selector for background color"},
    {IDC_OPT_ONTOP, "Keep main dialog on top of other applications"},
    {IDC_OPT_LOGIN, "Show login label vs uptime, as appropriate"},
    {IDC_OPT_SECONDS, "Show/hide seconds in uptime/login field"},
    {IDC_OPT_DEBUG, "Show WinAPI debug messages in DebugView"},
    {IDOK, "Close this dialog and accept changes"},
    {0, nullptr},
};

UINT_PTR CALLBACK place_chooser_hook(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG)
    SetWindowPos(window, nullptr, 400, 300, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
  // The chooser's own processing always goes on.
  return 0;
}

typedef BOOL(WINAPI* ChooseColorFunction)(CHOOSECOLORA* chooser);

bool pick_color(COLORREF color, COLORREF* chosen) {
  // Loaded at the first use, not imported: the dialog library brings in the common controls and
  // the printer libraries, which an import would look for in the program's folder before any
  // code of the program runs. Without it the chooser counts as cancelled.
  static ChooseColorFunction choose_color;
  static bool looked_up;
  if (!looked_up) {
    looked_up = true;
    const SystemFunction functions[] = {{"ChooseColorA", (void**)&choose_color}, {nullptr, nullptr}};
    load_system_functions(L"comdlg32.dll", functions);
  }
  if (!choose_color) return false;
  CHOOSECOLORA chooser = {};
  chooser.lStructSize = sizeof chooser;
  // No owner: the window that asked stays enabled, and the bar keeps refreshing.
  chooser.hwndOwner = nullptr;
  chooser.rgbResult = color;
  chooser.lpCustColors = custom_colors;
  chooser.Flags = CC_RGBINIT | CC_ENABLEHOOK;
  chooser.lpfnHook = place_chooser_hook;
  // The chooser's own answer decides: a black chosen with OK is taken like any colour.
  if (!choose_color(&chooser)) return false;
  *chosen = chooser.rgbResult;
  return true;
}

static void set_color_text(HWND dialog, int edit_id, COLORREF color) {
  char text[color_text_length];
  format_color(text, sizeof text, color);
  SetDlgItemTextA(dialog, edit_id, text);
}

// The whole text, however long it was typed.
static COLORREF read_color_text(HWND dialog, int edit_id) {
  HWND edit = GetDlgItem(dialog, edit_id);
  int length = GetWindowTextLengthA(edit);
  char* text = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (SIZE_T)length + 1);
  if (!text) return color_from_text("");
  GetWindowTextA(edit, text, length + 1);
  COLORREF color = color_from_text(text);
  HeapFree(GetProcessHeap(), 0, text);
  return color;
}

// The open dialog, null while none is: one at a time, so that no second set of boxes can show
// the flags otherwise than they are.
static HWND options_window;

// Asks the dialog to show the flags as they stand once it is up.
constexpr UINT show_flags_message = WM_APP + 1;

// Every box from its flag as it is in effect now.
static void show_flags(HWND dialog) {
  const struct {
    int id;
    uint32_t flag;
  } boxes[] = {{IDC_OPT_DEBUG, settings.debug},
               {IDC_OPT_ONTOP, settings.ontop},
               {IDC_OPT_LOGIN, settings.login_uptime},
               {IDC_OPT_SECONDS, settings.uptime_seconds}};
  for (const auto& box : boxes)
    SendDlgItemMessageA(dialog, box.id, BM_SETCHECK, box.flag ? BST_CHECKED : BST_UNCHECKED, 0);
}

void show_flags_in_options() {
  if (options_window) show_flags(options_window);
}

static BOOL on_init_dialog(HWND dialog) {
  options_window = dialog;
  HICON icon = LoadIconA(app_instance, MAKEINTRESOURCEA(IDI_QUELTO));
  SetClassLongA(dialog, GCL_HICON, (LONG)(LONG_PTR)icon);
  SetClassLongA(dialog, GCL_HICONSM, (LONG)(LONG_PTR)icon);

  set_color_text(dialog, IDC_OPT_FG_EDIT, settings.editfg);
  set_color_text(dialog, IDC_OPT_BG_EDIT, settings.editbg);

  // Posted, so the boxes take their states once the dialog is up: the states of that moment,
  // not of this one, since a flag may change in between.
  PostMessageA(dialog, show_flags_message, 0, 0);

  add_tooltips(dialog, 150, 100, 10000, options_tooltips);
  return TRUE;
}

static void accept_changes(HWND dialog) {
  OptionsOutcome outcome =
      options_outcome(settings.editfg, settings.editbg, read_color_text(dialog, IDC_OPT_FG_EDIT),
                      read_color_text(dialog, IDC_OPT_BG_EDIT));
  settings.editfg = outcome.editfg;
  settings.editbg = outcome.editbg;
  if (outcome.renew_brush) {
    HBRUSH old_brush = field_brush;
    field_brush = CreateSolidBrush(settings.editbg);
    if (old_brush) DeleteObject(old_brush);
  }
  // The label is set here and not at the click, so Cancel keeps the one the bar shows.
  update_uptime_label();
  if (outcome.save) save_settings();
}

static void browse(HWND dialog, int edit_id, COLORREF current) {
  COLORREF chosen;
  if (pick_color(current, &chosen)) set_color_text(dialog, edit_id, chosen);
}

static BOOL on_command(HWND dialog, WPARAM wparam) {
  switch (options_command(HIWORD(wparam), LOWORD(wparam))) {
    case OptionsCommand::accept:
      accept_changes(dialog);
      EndDialog(dialog, IDOK);
      return TRUE;
    case OptionsCommand::cancel:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    // The box turns itself at the click; it is set from the flag again, so that it shows what
    // is in effect even if the two were ever apart.
    case OptionsCommand::flip_debug:
      settings.debug = flipped_flag(settings.debug);
      show_flags(dialog);
      return TRUE;
    case OptionsCommand::flip_ontop:
      settings.ontop = flipped_flag(settings.ontop);
      apply_ontop();
      show_flags(dialog);
      return TRUE;
    case OptionsCommand::flip_login_uptime:
      settings.login_uptime = flipped_flag(settings.login_uptime);
      show_flags(dialog);
      return TRUE;
    case OptionsCommand::flip_uptime_seconds:
      settings.uptime_seconds = flipped_flag(settings.uptime_seconds);
      show_flags(dialog);
      return TRUE;
    case OptionsCommand::browse_foreground:
      browse(dialog, IDC_OPT_FG_EDIT, settings.editfg);
      return TRUE;
    case OptionsCommand::browse_background:
      browse(dialog, IDC_OPT_BG_EDIT, settings.editbg);
      return TRUE;
    case OptionsCommand::none:
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK options_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  // Read per message, so box 333 starts and stops the trace at once.
  if (settings.debug && options_traces_message(message))
    debug_print("Opt [%s]\n", message_name((int32_t)message));
  switch (message) {
    case WM_INITDIALOG:
      return on_init_dialog(dialog);
    case WM_COMMAND:
      return on_command(dialog, wparam);
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case show_flags_message:
      show_flags(dialog);
      return TRUE;
    case WM_DESTROY:
      if (options_window == dialog) options_window = nullptr;
      return TRUE;
  }
  return FALSE;
}

void show_options() {
  // Without an owner it may lie behind other windows, the topmost bar among them: the command
  // then brings it back rather than opening a second one.
  if (options_window) {
    if (IsIconic(options_window)) ShowWindow(options_window, SW_RESTORE);
    SetForegroundWindow(options_window);
    return;
  }
  // No owner: nothing is disabled, so the bar, its menu and its timer go on meanwhile.
  DialogBoxParamA(app_instance, MAKEINTRESOURCEA(IDD_OPTIONS), nullptr, options_dialog_proc, 0);
}

// Tooltips for the controls of a dialog, one tool per table row.
#include <stddef.h>

#include "core/dpi_rules.h"
#include "diag/trace.h"
#include "system/screen_dpi.h"
#include "ui/ui.h"

// The program carries no manifest and so runs with version 5 of the common controls, which
// refuses a record that includes the trailing reserved pointer: the record ends after lParam.
constexpr UINT tool_record_length = offsetof(TOOLINFOA, lParam) + sizeof(LPARAM);
static_assert(tool_record_length == 44, "TOOLINFOA without lpReserved is 44 bytes");
static_assert(offsetof(TOOLINFOA, lpszText) == 36, "lpszText offset");

int add_tooltips(HWND dialog, int max_width, int initial_delay, int autopop_delay,
                 const TooltipRow* table) {
  // TTS_ALWAYSTIP: tips show also while the dialog is inactive.
  HWND tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, TTS_ALWAYSTIP, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
  if (tooltip) {
    // The tips' text follows the screen's DPI, and so does the width they wrap at.
    SendMessageA(tooltip, TTM_SETMAXTIPWIDTH, 0, scaled_to_dpi(max_width, screen_dpi()));
    SendMessageA(tooltip, TTM_SETDELAYTIME, TTDT_INITIAL, initial_delay);
    SendMessageA(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, autopop_delay);
  } else {
    debug_print("ToolTip CreateWindowEx: %s\n", last_error_text());
  }

  for (const TooltipRow* row = table; row->id; ++row) {
    HWND control = GetDlgItem(dialog, row->id);
    TOOLINFOA tool = {};
    tool.cbSize = tool_record_length;
    // The tool is the control's whole window, and the tooltip watches its mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = (UINT_PTR)control;
    // Taken by pointer: the tables' texts are constants that outlive every dialog.
    tool.lpszText = (LPSTR)row->text;
    if (!SendMessageA(tooltip, TTM_ADDTOOLA, 0, (LPARAM)&tool))
      debug_print("TTM_ADDTOOL: %u: %s\n", (unsigned)(UINT_PTR)control, last_error_text());
  }
  return 0;
}

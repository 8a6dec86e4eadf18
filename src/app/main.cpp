// Entry point: single-instance check, start-up in a fixed order, the main message loop.
#include <windows.h>

#include "app/bar.h"
#include "app/monitors.h"
#include "core/startup_rules.h"
#include "diag/trace.h"
#include "metrics/metrics.h"
#include "resource.h"
#include "settings/settings.h"
#include "system/instance.h"
#include "system/system_libs.h"
#include "ui/ui.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything can load a library on the program's behalf.
  restrict_library_search();
  // Sharp text at any scaling of the main display, by a call: the program carries no manifest.
  declare_dpi_aware();

  // The mutex is never closed: its name goes away with the process.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, "Quelto");
  if (another_copy_runs(GetLastError())) {
    // Null when a copy with higher rights holds the name.
    if (mutex) CloseHandle(mutex);
    MessageBoxA(nullptr, "Quelto is already running!!", "collision", MB_ICONWARNING);
    return 0;
  }

  app_instance = instance;
  record_exe_path();
  build_interface_list();
  read_interface_counters();  // no entry is selected yet: records the tick and sums of 0
  load_settings();
  open_cpu_query();
  load_state_images();

  HWND bar = CreateDialogParamA(app_instance, MAKEINTRESOURCEA(IDD_BAR), nullptr, bar_dialog_proc, 0);
  if (!bar) {
    DWORD code = GetLastError();
    debug_print("CreateDialog (main): %s [%u]\n", last_error_text(), (unsigned)code);
    return 0;
  }
  ShowWindow(bar, SW_SHOW);
  UpdateWindow(bar);
  // Every save from here on follows something the user did.
  release_start_up_saves();

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0)) {
    if (IsDialogMessageA(bar, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}

// What the tests put in the shell's and the system's place for a while: a notification area of
// their own in front of the real one, and another screen DPI for the programs started meanwhile.
#ifndef QUELTO_E2E_SHELL_STAND_INS_H
#define QUELTO_E2E_SHELL_STAND_INS_H

#include <windows.h>

#include "harness.h"

namespace e2e {

// A notification area that refuses every request while it is there, as one busy at logon does,
// found by the shell's calls before the real taskbar.
class RefusingTray {
 public:
  ~RefusingTray() { close(); }

  // `mode` as refusing_tray.h names them; empty: it refuses all.
  bool start(const Sandbox& box, const char* mode = "");

  LONG refused(WPARAM request);
  LONG accepted(WPARAM request);
  // Width and height of the icon in the latest request of this kind that carried one.
  SIZE icon_size(WPARAM request);
  // The hash of that icon's colour bits (refusing_tray_hash); 0 before any.
  LONG icon_hash(WPARAM request);
  HWND owner(WPARAM request);

  void close();

 private:
  LONG ask(UINT message, WPARAM request);

  Process process_;
  HWND window_ = nullptr;
};

// What GetSystemMetrics gives for `index` to a program started now, or -1 when that cannot be
// told: a running process keeps the DPI it started with.
int metric_of_a_new_process(const Sandbox& box, int index);
SIZE small_icon_size_of_a_new_process(const Sandbox& box);

// The screen's DPI (LogPixels) for the programs started while this lives. The value found is put
// back at the end, or taken away when there was none, also when the test fails on the way, and
// the end waits until a new program sees the small-icon size of before again: every later test
// of the run expects it.
class SystemDpi {
 public:
  explicit SystemDpi(const Sandbox& box) : box_(box) {}
  ~SystemDpi();
  SystemDpi(const SystemDpi&) = delete;
  SystemDpi& operator=(const SystemDpi&) = delete;

  bool set(DWORD dpi);

 private:
  const Sandbox& box_;
  SIZE before_ = {};
  DWORD old_ = 0;
  bool had_value_ = false;
  bool changed_ = false;
};

}  // namespace e2e

#endif

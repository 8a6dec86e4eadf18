/*
 * Runs helper programs from the fixtures to stand in for the notification area and to measure
 * system metrics. The tray's queries all go through one timed message to the helper's window, so
 * start must have succeeded before they mean anything. The DPI part writes the user's registry and
 * then judges the effect by the small-icon size that newly started processes report, both before
 * the change and after undoing it.
 */
#include "shell_stand_ins.h"

#include <gtest/gtest.h>

#include <string>

#include "../fixtures/refusing_tray/refusing_tray.h"

namespace e2e {

bool RefusingTray::start(const Sandbox& box, const char* mode) {
  StartOptions options;
  options.exe = fixture_path("refusing_tray.exe");
  options.args = mode;
  options.debugger = false;
  if (!process_.start(box, options)) return false;
  // A window of this class may belong to another process, so the wait ends only when the one found
  // has the helper's pid.
  return wait_until([&] {
    window_ = FindWindowA(refusing_tray_class, nullptr);
    DWORD pid = 0;
    if (window_) GetWindowThreadProcessId(window_, &pid);
    return pid == process_.pid();
  });
}

LONG RefusingTray::refused(WPARAM request) { return ask(refusing_tray_count_message, request); }

LONG RefusingTray::accepted(WPARAM request) {
  return ask(refusing_tray_accepted_message, request);
}

SIZE RefusingTray::icon_size(WPARAM request) {
  // Width is in the low word and height in the high one: 0x00180010 gives 16 by 24.
  LONG size = ask(refusing_tray_icon_size_message, request);
  return {LOWORD(size), HIWORD(size)};
}

LONG RefusingTray::icon_hash(WPARAM request) {
  return ask(refusing_tray_icon_hash_message, request);
}

HWND RefusingTray::owner(WPARAM request) {
  // Window handles have 32 significant bits, so one survives the LONG; LONG_PTR sign-extends it to
  // pointer width.
  return (HWND)(LONG_PTR)ask(refusing_tray_owner_message, request);
}

void RefusingTray::close() {
  if (!process_.running()) return;
  PostMessageA(window_, WM_CLOSE, 0, 0);
  process_.wait_exit(5000);
}

LONG RefusingTray::ask(UINT message, WPARAM request) {
  // Stays 0 when no reply comes within 3 seconds, so a caller can't tell that from a real 0.
  DWORD_PTR answer = 0;
  SendMessageTimeoutA(window_, message, request, 0, SMTO_ABORTIFHUNG, 3000, &answer);
  return (LONG)answer;
}

int metric_of_a_new_process(const Sandbox& box, int index) {
  Process probe;
  StartOptions options;
  options.exe = fixture_path("system_metric.exe");
  options.args = std::to_string(index);
  options.debugger = false;
  if (!probe.start(box, options)) return -1;
  // The helper hands the metric back as its exit code.
  return (int)probe.wait_exit(20000);
}

SIZE small_icon_size_of_a_new_process(const Sandbox& box) {
  return {metric_of_a_new_process(box, SM_CXSMICON), metric_of_a_new_process(box, SM_CYSMICON)};
}

namespace {
constexpr char kDpiKey[] = "Control Panel\\Desktop";
constexpr char kDpiValue[] = "LogPixels";
}  // namespace

SystemDpi::~SystemDpi() {
  if (!changed_) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDpiKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    if (had_value_)
      RegSetValueExA(key, kDpiValue, 0, REG_DWORD, (const BYTE*)&old_, sizeof old_);
    else
      RegDeleteValueA(key, kDpiValue);
    RegCloseKey(key);
  }
  bool back = wait_until(
      [&] {
        SIZE now = small_icon_size_of_a_new_process(box_);
        return now.cx == before_.cx && now.cy == before_.cy;
      },
      20000, 200);
  if (!back) ADD_FAILURE() << "the DPI of before did not come back";
}

bool SystemDpi::set(DWORD dpi) {
  // Must be measured before the registry write, since the destructor waits for this size to
  // return. Call set once per object: a second call would record the first one's DPI as the value
  // to restore.
  before_ = small_icon_size_of_a_new_process(box_);
  if (before_.cx <= 0 || before_.cy <= 0) return false;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDpiKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, length = sizeof old_;
  had_value_ = RegQueryValueExA(key, kDpiValue, nullptr, &type, (BYTE*)&old_, &length) ==
                   ERROR_SUCCESS &&
               type == REG_DWORD;
  changed_ = RegSetValueExA(key, kDpiValue, 0, REG_DWORD, (const BYTE*)&dpi, sizeof dpi) ==
             ERROR_SUCCESS;
  RegCloseKey(key);
  return changed_;
}

}  // namespace e2e

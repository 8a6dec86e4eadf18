#include "app/monitors.h"

namespace {

typedef BOOL(WINAPI* SetProcessDpiAwareFunction)();

struct MeasuredMonitors {
  HMONITOR handles[max_monitors];
  MonitorArea areas[max_monitors];
  size_t count;
};

BOOL CALLBACK measure_monitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM param) {
  MeasuredMonitors* list = reinterpret_cast<MeasuredMonitors*>(param);
  if (list->count < max_monitors) {
    list->handles[list->count] = monitor;
    list->areas[list->count++] = {rect->left, rect->top, rect->right, rect->bottom};
  }
  return TRUE;
}

void measure(MeasuredMonitors* list) {
  list->count = 0;
  EnumDisplayMonitors(nullptr, nullptr, measure_monitor, reinterpret_cast<LPARAM>(list));
}

// The monitors as the start measured them; without the call (before Vista) both sides agree.
MonitorPairs at_start;

}  // namespace

void declare_dpi_aware() {
  MeasuredMonitors unaware = {};
  measure(&unaware);
  HMODULE user32 = GetModuleHandleA("user32.dll");
  SetProcessDpiAwareFunction set_process_dpi_aware =
      user32 ? (SetProcessDpiAwareFunction)(void*)GetProcAddress(user32, "SetProcessDPIAware")
             : nullptr;
  if (set_process_dpi_aware) set_process_dpi_aware();
  MeasuredMonitors aware = {};
  measure(&aware);
  // Paired by monitor: the handle stays with the monitor while only the view of it changes.
  at_start.count = 0;
  for (size_t i = 0; i < aware.count; ++i) {
    MonitorPair& pair = at_start.pairs[at_start.count++];
    pair.screen = aware.areas[i];
    pair.stored = aware.areas[i];
    for (size_t j = 0; j < unaware.count; ++j)
      if (unaware.handles[j] == aware.handles[i]) pair.stored = unaware.areas[j];
  }
}

void monitor_pairs_now(MonitorPairs* now) {
  MeasuredMonitors measured = {};
  measure(&measured);
  now->count = pairs_for_monitors(measured.areas, measured.count, at_start.pairs, at_start.count,
                                  now->pairs);
}

size_t stored_areas(const MonitorPairs& pairs, MonitorArea* areas) {
  for (size_t i = 0; i < pairs.count; ++i) areas[i] = pairs.pairs[i].stored;
  return pairs.count;
}

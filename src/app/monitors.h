// The monitors in the stored corner's pixels and in the screen's: the declaration of DPI
// awareness at start-up, with the measurements on both sides of it.
#ifndef QUELTO_APP_MONITORS_H
#define QUELTO_APP_MONITORS_H

#include <windows.h>
#include <stddef.h>

#include "core/dpi_rules.h"

// Enough for any desktop; monitors beyond the last slot are left out.
constexpr size_t max_monitors = 16;

struct MonitorPairs {
  MonitorPair pairs[max_monitors];
  size_t count;
};

// Declares the process DPI-aware (SetProcessDPIAware, where the system has it), measuring every
// monitor just before and just after, so that the stored corner keeps the pixels of a program
// that is not aware. First thing at start-up, before any window (the message box of a second
// copy included) and before the common controls are loaded.
void declare_dpi_aware();

// The monitors as they are now, each with its stored rectangle (see pairs_for_monitors).
void monitor_pairs_now(MonitorPairs* now);

// The stored rectangles of the pairs, for the off-screen check; returns their count.
size_t stored_areas(const MonitorPairs& pairs, MonitorArea* areas);

#endif

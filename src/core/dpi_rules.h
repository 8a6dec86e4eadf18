// The screen's DPI in what the program sizes itself, and the stored corner's pixels against the
// screen's (portable).
//
// The program declares itself DPI-aware, so it sees the screen in its real pixels. A program
// that is not DPI-aware sees it at 96 dpi, scaled down by the screen's scale: 1500 pixels at
// 150 % are 1000 to it. The settings file keeps the bar's corner in those pixels, as every
// older copy wrote it, so that old files and older copies agree with this one.
#ifndef QUELTO_CORE_DPI_RULES_H
#define QUELTO_CORE_DPI_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "core/bar_rules.h"

// A size of the program's own in pixels at 96 dpi, at the screen's DPI, to the nearest pixel.
// A DPI of 0 (not known) leaves it as it is.
int32_t scaled_to_dpi(int32_t pixels_at_96, uint32_t dpi);

// One monitor as a program that is not DPI-aware sees it (the stored corner's pixels) and as
// this program sees it.
struct MonitorPair {
  MonitorArea stored;
  MonitorArea screen;
};

// The corner in the other system: the monitor that holds it, or the nearest one for a corner
// on none, maps its rectangle onto its partner's, and the corner goes with it. A monitor whose
// two rectangles agree (100 %, and under Wine, which treats every program as aware) moves
// nothing, and so does an empty list.
//
// Stored to screen and back gives the stored corner again while the screen's pixels are at
// least as many as the stored ones; screen to stored and back moves a corner by at most half
// the scale (1 pixel up to 200 %), and from then on nothing moves.
BarPosition stored_to_screen(int32_t x, int32_t y, const MonitorPair* pairs, size_t count);
BarPosition screen_to_stored(int32_t x, int32_t y, const MonitorPair* pairs, size_t count);

// The stored rectangle of the monitor whose screen rectangle this is; the screen rectangle
// itself when no pair has it.
MonitorArea stored_area(const MonitorArea& screen, const MonitorPair* pairs, size_t count);

// The pairs for the monitors as they are now, measured only as this program sees them: the
// two rectangles of a monitor cannot be measured again once the program is aware. A monitor
// that was there at the start keeps its pair; another one (plugged in later, or at a new
// resolution) is taken at the scale that the monitor at the origin (the primary) had at the
// start, around the origin, as Windows scales the whole desktop for a program that is not
// aware. Returns the number of pairs written to `out` (at most `count`).
size_t pairs_for_monitors(const MonitorArea* screen_now, size_t count,
                          const MonitorPair* at_start, size_t start_count, MonitorPair* out);

#endif

/*
 * Converts sizes and corner points between two pixel systems in integer arithmetic. Both point
 * conversions share one routine, which picks the monitor nearest to the point in the source system
 * and maps each axis linearly onto that monitor's partner rectangle. Their pairs can come from
 * pairs_for_monitors, which reuses the pairs measured at the start and derives the rest from the
 * primary's scale. Nothing is kept between calls.
 */
#include "core/dpi_rules.h"

namespace {

constexpr uint32_t base_dpi = 96;

// numerator / denominator to the nearest integer, halves away from zero; denominator > 0.
int64_t rounded_quotient(int64_t numerator, int64_t denominator) {
  // Adding half the divisor before the truncating division rounds to nearest, and doubling both
  // sides keeps that half whole for odd denominators. 5 pixels at 144 dpi are 720 / 96 = 7.5:
  // (1440 + 96) / 192 gives 8.
  if (numerator >= 0) return (numerator * 2 + denominator) / (denominator * 2);
  return -((-numerator * 2 + denominator) / (denominator * 2));
}

// v on the line from `from_low` over `from_length` pixels, on the same place of the other line.
int32_t mapped(int32_t v, int32_t from_low, int32_t from_length, int32_t to_low,
               int32_t to_length) {
  int64_t offset = (int64_t)v - from_low;
  // An empty source has no scale and would divide by zero, so the offset is then carried over
  // unscaled.
  if (from_length <= 0 || to_length <= 0 || from_length == to_length)
    return (int32_t)(to_low + offset);
  return (int32_t)(to_low + rounded_quotient(offset * to_length, from_length));
}

// How far a point lies from a rectangle (0 inside it), squared.
int64_t distance_squared(int32_t x, int32_t y, const MonitorArea& m) {
  // The right edge is exclusive, so the last column inside is right - 1 and x == right lies at
  // distance 1.
  int64_t dx = x < m.left ? (int64_t)m.left - x : x >= m.right ? (int64_t)x - (m.right - 1) : 0;
  int64_t dy = y < m.top ? (int64_t)m.top - y : y >= m.bottom ? (int64_t)y - (m.bottom - 1) : 0;
  return dx * dx + dy * dy;
}

bool same_area(const MonitorArea& a, const MonitorArea& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

BarPosition converted(int32_t x, int32_t y, const MonitorPair* pairs, size_t count,
                      bool to_screen) {
  if (!count) return {x, y};
  size_t nearest = 0;
  int64_t nearest_distance = -1;
  for (size_t i = 0; i < count; ++i) {
    int64_t d = distance_squared(x, y, to_screen ? pairs[i].stored : pairs[i].screen);
    // The strict comparison lets the earlier pair win a tie; -1 means that nothing has been
    // measured yet.
    if (nearest_distance < 0 || d < nearest_distance) {
      nearest = i;
      nearest_distance = d;
    }
  }
  const MonitorArea& from = to_screen ? pairs[nearest].stored : pairs[nearest].screen;
  const MonitorArea& to = to_screen ? pairs[nearest].screen : pairs[nearest].stored;
  return {mapped(x, from.left, from.right - from.left, to.left, to.right - to.left),
          mapped(y, from.top, from.bottom - from.top, to.top, to.bottom - to.top)};
}

int32_t scaled_about_origin(int32_t v, int32_t to_length, int32_t from_length) {
  // Without a known primary both lengths are 0 and the coordinate stays, so a new pair gets two
  // equal rectangles and conversions through it only return their input.
  if (from_length <= 0 || to_length <= 0) return v;
  return (int32_t)rounded_quotient((int64_t)v * to_length, from_length);
}

}  // namespace

int32_t scaled_to_dpi(int32_t pixels_at_96, uint32_t dpi) {
  if (!dpi) return pixels_at_96;
  return (int32_t)rounded_quotient((int64_t)pixels_at_96 * dpi, base_dpi);
}

BarPosition stored_to_screen(int32_t x, int32_t y, const MonitorPair* pairs, size_t count) {
  return converted(x, y, pairs, count, true);
}

BarPosition screen_to_stored(int32_t x, int32_t y, const MonitorPair* pairs, size_t count) {
  return converted(x, y, pairs, count, false);
}

MonitorArea stored_area(const MonitorArea& screen, const MonitorPair* pairs, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (same_area(pairs[i].screen, screen)) return pairs[i].stored;
  return screen;
}

// `out` needs room for `count` pairs and must not overlap `at_start`, which is searched again for
// each monitor.
size_t pairs_for_monitors(const MonitorArea* screen_now, size_t count,
                          const MonitorPair* at_start, size_t start_count, MonitorPair* out) {
  // The scale of the primary at the start; none known, none applied.
  MonitorPair primary = {{0, 0, 0, 0}, {0, 0, 0, 0}};
  for (size_t i = 0; i < start_count; ++i) {
    const MonitorArea& s = at_start[i].screen;
    if (s.left <= 0 && 0 < s.right && s.top <= 0 && 0 < s.bottom) {
      primary = at_start[i];
      break;
    }
  }
  const int32_t stored_width = primary.stored.right - primary.stored.left;
  const int32_t stored_height = primary.stored.bottom - primary.stored.top;
  const int32_t screen_width = primary.screen.right - primary.screen.left;
  const int32_t screen_height = primary.screen.bottom - primary.screen.top;
  for (size_t i = 0; i < count; ++i) {
    const MonitorArea& now = screen_now[i];
    const MonitorPair* known = nullptr;
    for (size_t j = 0; j < start_count && !known; ++j)
      if (same_area(at_start[j].screen, now)) known = &at_start[j];
    if (known) {
      out[i] = *known;
      continue;
    }
    out[i].screen = now;
    // Edges are scaled one by one, not as origin plus size, so monitors that share an edge still
    // share it after rounding. With a primary of 1280 stored and 1920 screen pixels, a monitor
    // from 1920 to 3840 is stored as 1280 to 2560.
    out[i].stored = {scaled_about_origin(now.left, stored_width, screen_width),
                     scaled_about_origin(now.top, stored_height, screen_height),
                     scaled_about_origin(now.right, stored_width, screen_width),
                     scaled_about_origin(now.bottom, stored_height, screen_height)};
  }
  return count;
}

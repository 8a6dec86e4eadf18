#include "core/dpi_rules.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

namespace {

struct ScaleCase {
  const char* name;
  int32_t pixels;
  uint32_t dpi;
  int32_t want;
};

class ScaledToDpi : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaledToDpi, RoundsToTheNearestPixel) {
  EXPECT_EQ(scaled_to_dpi(GetParam().pixels, GetParam().dpi), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Dpi, ScaledToDpi,
    ::testing::Values(ScaleCase{"tip_width_at_96", 150, 96, 150},
                      ScaleCase{"tip_width_at_120", 150, 120, 188},
                      ScaleCase{"tip_width_at_144", 150, 144, 225},
                      ScaleCase{"tip_width_at_192", 150, 192, 300},
                      ScaleCase{"sel_column_at_144", 40, 144, 60},
                      ScaleCase{"address_column_at_144", 100, 144, 150},
                      ScaleCase{"margin_at_144_half_up", 5, 144, 8},
                      ScaleCase{"margin_at_120", 5, 120, 6},
                      ScaleCase{"unknown_dpi_keeps_it", 150, 0, 150}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

// Laptop panels at their usual scales: the screen's rectangle, and the one a program that is not
// DPI-aware sees (Windows rounds it to whole pixels).
const MonitorPair at_100 = {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}};
const MonitorPair at_125 = {{0, 0, 1536, 864}, {0, 0, 1920, 1080}};
const MonitorPair at_150 = {{0, 0, 1707, 1067}, {0, 0, 2560, 1600}};
const MonitorPair at_175 = {{0, 0, 2194, 1371}, {0, 0, 3840, 2400}};
const MonitorPair at_200 = {{0, 0, 1920, 1080}, {0, 0, 3840, 2160}};
// A monitor at 100 % to the right of the 150 % panel.
const MonitorPair right_at_100 = {{1707, 0, 3627, 1080}, {2560, 0, 4480, 1080}};

struct CornerCase {
  const char* name;
  std::vector<MonitorPair> pairs;
  int32_t stored_x, stored_y;
  int32_t screen_x, screen_y;
};

class CornerConversion : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerConversion, StoredToScreenAndBack) {
  const CornerCase& c = GetParam();
  BarPosition screen = stored_to_screen(c.stored_x, c.stored_y, c.pairs.data(), c.pairs.size());
  EXPECT_EQ(screen.x, c.screen_x);
  EXPECT_EQ(screen.y, c.screen_y);
  BarPosition stored = screen_to_stored(c.screen_x, c.screen_y, c.pairs.data(), c.pairs.size());
  EXPECT_EQ(stored.x, c.stored_x);
  EXPECT_EQ(stored.y, c.stored_y);
}

INSTANTIATE_TEST_SUITE_P(
    Dpi, CornerConversion,
    ::testing::Values(
        CornerCase{"at_100_nothing_moves", {at_100}, 300, 300, 300, 300},
        CornerCase{"no_monitors_nothing_moves", {}, 300, 300, 300, 300},
        CornerCase{"at_125", {at_125}, 300, 300, 375, 375},
        CornerCase{"at_150", {at_150}, 1000, 300, 1500, 450},
        CornerCase{"at_150_the_origin", {at_150}, 0, 0, 0, 0},
        CornerCase{"at_150_the_last_pixel", {at_150}, 1706, 1066, 2559, 1599},
        CornerCase{"at_200", {at_200}, 300, 300, 600, 600},
        CornerCase{"at_200_the_default_corner", {at_200}, 0, 200, 0, 400},
        // Side by side: each monitor at its own scale, from its own origin.
        CornerCase{"on_the_scaled_primary", {at_150, right_at_100}, 1000, 300, 1500, 450},
        CornerCase{"on_the_monitor_at_100", {at_150, right_at_100}, 2000, 100, 2853, 100},
        // On no monitor: taken with the nearest one.
        CornerCase{"left_of_everything", {at_150, right_at_100}, -50, 300, -75, 450},
        CornerCase{"right_of_everything", {at_150, right_at_100}, 4000, 50, 4853, 50},
        CornerCase{"below_the_panel", {at_200}, 100, 1200, 200, 2400}),
    [](const ::testing::TestParamInfo<CornerCase>& info) { return info.param.name; });

// A drag leaves the corner anywhere on the screen; the first save and start may shift it by a
// pixel, and from then on starts and saves give the same corner for ever.
struct CreepCase {
  const char* name;
  MonitorPair pair;
};

class NoCreeping : public ::testing::TestWithParam<CreepCase> {};

TEST_P(NoCreeping, TenStartsAndSavesInARow) {
  const MonitorPair& pair = GetParam().pair;
  const MonitorArea& screen = pair.screen;
  for (int32_t y = screen.top; y < screen.bottom; y += 37) {
    for (int32_t x = screen.left; x < screen.right; x += 13) {
      BarPosition stored = screen_to_stored(x, y, &pair, 1);  // the save after the drag
      BarPosition first = {x, y};
      BarPosition shown = first;
      for (int start = 0; start < 10; ++start) {
        BarPosition placed = stored_to_screen(stored.x, stored.y, &pair, 1);
        BarPosition saved = screen_to_stored(placed.x, placed.y, &pair, 1);
        if (start == 0) {
          ASSERT_LE(abs(placed.x - x), 1) << x << "," << y;
          ASSERT_LE(abs(placed.y - y), 1) << x << "," << y;
        } else {
          ASSERT_EQ(placed.x, shown.x) << x << "," << y << " start " << start;
          ASSERT_EQ(placed.y, shown.y) << x << "," << y << " start " << start;
        }
        ASSERT_EQ(saved.x, stored.x) << x << "," << y << " start " << start;
        ASSERT_EQ(saved.y, stored.y) << x << "," << y << " start " << start;
        shown = placed;
        stored = saved;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, NoCreeping,
                         ::testing::Values(CreepCase{"at_125", at_125}, CreepCase{"at_150", at_150},
                                           CreepCase{"at_175", at_175}, CreepCase{"at_200", at_200}),
                         [](const ::testing::TestParamInfo<CreepCase>& info) {
                           return info.param.name;
                         });

// A corner from an older copy's file (any stored pixel) starts and saves unchanged.
TEST(NoCreeping, AStoredCornerComesBackExactly) {
  for (const MonitorPair& pair : {at_125, at_150, at_175, at_200}) {
    for (int32_t y = pair.stored.top; y < pair.stored.bottom; y += 7) {
      for (int32_t x = pair.stored.left; x < pair.stored.right; x += 3) {
        BarPosition placed = stored_to_screen(x, y, &pair, 1);
        BarPosition saved = screen_to_stored(placed.x, placed.y, &pair, 1);
        ASSERT_EQ(saved.x, x);
        ASSERT_EQ(saved.y, y);
      }
    }
  }
}

TEST(StoredArea, OfTheMonitorWithThatScreenRectangle) {
  const MonitorPair pairs[] = {at_150, right_at_100};
  MonitorArea got = stored_area(right_at_100.screen, pairs, 2);
  EXPECT_EQ(got.left, 1707);
  EXPECT_EQ(got.right, 3627);
  const MonitorArea unknown = {0, 0, 1024, 768};
  got = stored_area(unknown, pairs, 2);
  EXPECT_EQ(got.right, 1024);
  EXPECT_EQ(got.bottom, 768);
}

TEST(PairsForMonitors, KnownKeepTheirPairNewOnesTakeThePrimarysScale) {
  const MonitorPair start[] = {at_150, right_at_100};
  // The panel stays, the monitor at 100 % goes, and one at 150 % comes below the panel.
  const MonitorArea now[] = {at_150.screen, {0, 1600, 2560, 3040}};
  MonitorPair out[2];
  ASSERT_EQ(pairs_for_monitors(now, 2, start, 2, out), 2u);
  EXPECT_EQ(out[0].stored.right, 1707);
  EXPECT_EQ(out[0].stored.bottom, 1067);
  EXPECT_EQ(out[1].stored.left, 0);
  EXPECT_EQ(out[1].stored.top, 1067);
  EXPECT_EQ(out[1].stored.right, 1707);
  EXPECT_EQ(out[1].stored.bottom, 2027);
  EXPECT_EQ(out[1].screen.bottom, 3040);
}

TEST(PairsForMonitors, NothingScaledWhereTheStartSawNoScale) {
  const MonitorPair start[] = {{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
  const MonitorArea now[] = {{0, 0, 1024, 768}};
  MonitorPair out[1];
  ASSERT_EQ(pairs_for_monitors(now, 1, start, 1, out), 1u);
  EXPECT_EQ(out[0].stored.right, 1024);
  EXPECT_EQ(out[0].stored.bottom, 768);
  // Without any measurement of the start, nothing is known either.
  ASSERT_EQ(pairs_for_monitors(now, 1, nullptr, 0, out), 1u);
  EXPECT_EQ(out[0].stored.right, 1024);
}

// The check after a change of the displays runs in stored pixels, and the bar goes to the
// screen pixels of its result.
TEST(DisplayChangeAt150, ChecksStoredAndMovesOnTheScreen) {
  const MonitorPair pairs[] = {at_150};
  const MonitorArea stored[] = {at_150.stored};
  // The bar stands at its stored corner's place: nothing to do.
  DisplayChangeMove got =
      bar_after_display_change(1000, 300, 1500, 450, 1707, 1067, stored, 1, pairs, 1);
  EXPECT_FALSE(got.move);
  // Moved by the system while a monitor was away: back to the same place.
  got = bar_after_display_change(1000, 300, 0, 0, 1707, 1067, stored, 1, pairs, 1);
  EXPECT_TRUE(got.move);
  EXPECT_EQ(got.x, 1500);
  EXPECT_EQ(got.y, 450);
  // A stored corner on no monitor: the replacement, 100 stored pixels above the bottom.
  got = bar_after_display_change(2000, 300, 1500, 450, 1707, 1067, stored, 1, pairs, 1);
  EXPECT_TRUE(got.move);
  EXPECT_EQ(got.x, 0);
  EXPECT_EQ(got.y, 1450);  // 967 stored
}

}  // namespace

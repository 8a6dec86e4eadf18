// The bar's placement with two monitors, at the start and at a display change: the primary
// 1280x800 at the origin and a second one, 1024x768, to its right. Wine's virtual desktop shows
// one monitor only, so these run where scripts/wine-env.sh gives Wine two X heads
// (QUELTO_MONITORS=2 scripts/e2e.sh).
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "harness.h"
#include "resource.h"

using namespace e2e;

namespace {

constexpr RECT kPrimary = {0, 0, 1280, 800};
constexpr RECT kSecond = {1280, 0, 2304, 768};

struct MonitorSearch {
  int count;
  bool primary_seen, second_seen;
};

BOOL CALLBACK note_monitor(HMONITOR, HDC, LPRECT r, LPARAM param) {
  MonitorSearch* search = reinterpret_cast<MonitorSearch*>(param);
  ++search->count;
  search->primary_seen |= EqualRect(r, &kPrimary) != 0;
  search->second_seen |= EqualRect(r, &kSecond) != 0;
  return TRUE;
}

bool two_monitors_side_by_side() {
  MonitorSearch search = {};
  EnumDisplayMonitors(nullptr, nullptr, note_monitor, reinterpret_cast<LPARAM>(&search));
  return search.count == 2 && search.primary_seen && search.second_seen;
}

std::string rect_text(const RECT& r) {
  char text[80];
  snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

class TwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!two_monitors_side_by_side())
      GTEST_SKIP() << "needs a second monitor right of the primary: QUELTO_MONITORS=2 "
                      "scripts/e2e.sh --gtest_filter='TwoMonitors*'";
    box_ = make_sandbox();
  }

  HWND start(int x, int y, unsigned tbar, unsigned debug = 0) {
    EXPECT_TRUE(write_file(box_.ini,
                           settings_file(x, y, tbar, 0, 0, 1, 0x55FF55, 0x555555, 4309829, debug)));
    EXPECT_TRUE(quelto_.start(box_));
    HWND bar = quelto_.wait_bar();
    EXPECT_NE(bar, nullptr);
    return bar;
  }

  // Waits until the settings file holds this corner.
  bool wait_saved(int x, int y) {
    return wait_until([&] {
      std::string bytes = read_file(box_.ini);
      return ini_value(bytes, "x_pos") == std::to_string((unsigned)x) &&
             ini_value(bytes, "y_pos") == std::to_string((unsigned)y);
    });
  }

  Sandbox box_;
  Process quelto_;
};

struct PlacementCase {
  const char* name;
  int x, y;
  unsigned tbar;
  int want_x, want_y;
};

class TwoMonitorPlacement : public TwoMonitors,
                            public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(TwoMonitorPlacement, ACornerOnAMonitorIsKeptAndOneOnNoneComesBack) {
  const PlacementCase& c = GetParam();
  HWND bar = start(c.x, c.y, c.tbar);
  ASSERT_NE(bar, nullptr);
  RECT r = window_rect(bar);
  EXPECT_EQ(r.left, c.want_x) << rect_text(r);
  EXPECT_EQ(r.top, c.want_y) << rect_text(r);
  EXPECT_TRUE(wait_saved(c.want_x, c.want_y)) << read_file(box_.ini);
}

INSTANTIATE_TEST_SUITE_P(
    Bar, TwoMonitorPlacement,
    ::testing::Values(
        PlacementCase{"on_the_second", 1500, 300, 0, 1500, 300},
        PlacementCase{"on_the_second_captioned", 1500, 300, 1, 1500, 300},
        PlacementCase{"near_the_second_corner", 2200, 700, 0, 2200, 700},
        PlacementCase{"on_the_primary", 150, 320, 0, 150, 320},
        // The second monitor is 768 high: below it, and right of it, lies no monitor.
        PlacementCase{"below_the_second", 1500, 780, 0, 0, 700},
        PlacementCase{"beyond_both", 2400, 300, 0, 0, 700}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(TwoMonitors, RelocateBringsABarFromTheSecondMonitorBack) {
  HWND bar = start(1500, 300, 0);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(window_rect(bar).left, 1500);
  post_command(bar, IDM_RELOCATE);
  EXPECT_TRUE(wait_until([&] {
    RECT r = window_rect(bar);
    return r.left == 0 && r.top == 100;
  })) << rect_text(window_rect(bar));
  EXPECT_TRUE(wait_saved(0, 100)) << read_file(box_.ini);
}

// At a display change a stored corner on no monitor gets the start-up replacement, measured on the
// monitor that held the template's position at the start (the primary), not on the one nearest
// to where the bar stands then. The bar is put above the second monitor by showing its title bar
// at that monitor's top edge, which the start-up check would not let it keep.
TEST_F(TwoMonitors, ADisplayChangeTakesTheFallbackCornerFromThePrimaryNotTheBarsMonitor) {
  HWND bar = start(1500, 0, 0, 1);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(window_rect(bar).left, 1500) << rect_text(window_rect(bar));
  ASSERT_EQ(window_rect(bar).top, 0) << rect_text(window_rect(bar));
  post_command(bar, IDM_TOGGLE_TITLE);
  ASSERT_TRUE(wait_until([&] { return window_rect(bar).top < 0; }))
      << rect_text(window_rect(bar));
  const int top = window_rect(bar).top;
  ASSERT_TRUE(wait_saved(1500, top)) << read_file(box_.ini);
  const std::string saved = read_file(box_.ini);

  // Setting the mode the display has already is a change all the same: Wine broadcasts
  // WM_DISPLAYCHANGE for it to every top-level window.
  DEVMODEA mode = {};
  mode.dmSize = sizeof mode;
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  size_t from = quelto_.line_count();
  ASSERT_EQ(ChangeDisplaySettingsExA(nullptr, &mode, nullptr, 0, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  ASSERT_TRUE(quelto_.wait_line("[WM_DISPLAYCHANGE]", 5000, from))
      << "the change did not reach the bar";

  // 100 pixels above the bottom of the primary, which is 800 high; the second is 768.
  const int want_y = kPrimary.bottom - 100;
  EXPECT_TRUE(wait_until(
      [&] {
        RECT r = window_rect(bar);
        return r.left == 0 && r.top == want_y;
      },
      5000))
      << rect_text(window_rect(bar)) << ", wanted the corner (0," << want_y << ")";
  EXPECT_EQ(read_file(box_.ini), saved);
}

}  // namespace

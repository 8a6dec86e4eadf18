/*
 * Checks the decisions behind an on-screen bar: where its corner may stand, how its caption
 * changes its rectangle, which colours its fields get, and how it answers window messages and menu
 * commands. Most tests are tables: a row holds the inputs and the wanted answer, one body calls
 * the rule, and the row's name becomes the test's name. The rules take plain numbers, so the tests
 * need no real window or monitor. The position tables build on one another, from one screen to
 * several monitors to a display change. The follow-up rule keeps state between calls, in an object
 * that each case creates afresh.
 */
#include "core/bar_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A corner is kept while x is at most the width and y at most the height. Otherwise both
// coordinates are replaced together, by 0 and the height less 100: x = 1281 on a 1280 by 800
// screen gives 0, 700, even though y = 200 was fine.
struct PositionCase {
  const char* name;
  int32_t x, y;
  uint32_t width, height;
  int32_t want_x, want_y;
};

class CheckedPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CheckedPosition, KeepsOrReplaces) {
  const PositionCase& c = GetParam();
  BarPosition p = checked_position(c.x, c.y, c.width, c.height);
  EXPECT_EQ(p.x, c.want_x);
  EXPECT_EQ(p.y, c.want_y);
}

// The rows step over each limit by one: 1280 is kept, 1281 is not. Without a monitor list a
// negative coordinate is replaced too, although it is below the limit. With a size of 0 by 0 the
// origin still passes, while x = 1 gives y = 0 - 100 = -100, so the replacement must be able to go
// negative.
INSTANTIATE_TEST_SUITE_P(
    Bar, CheckedPosition,
    ::testing::Values(PositionCase{"inside", 100, 200, 1280, 800, 100, 200},
                      PositionCase{"x_equal_to_width", 1280, 200, 1280, 800, 1280, 200},
                      PositionCase{"y_equal_to_height", 5, 800, 1280, 800, 5, 800},
                      PositionCase{"x_one_past_width", 1281, 200, 1280, 800, 0, 700},
                      PositionCase{"y_one_past_height", 5, 801, 1280, 800, 0, 700},
                      PositionCase{"negative_x_counts_as_far", -1, 200, 1280, 800, 0, 700},
                      PositionCase{"negative_y_counts_as_far", 10, -100, 1280, 800, 0, 700},
                      PositionCase{"origin_with_unknown_monitor", 0, 0, 0, 0, 0, 0},
                      PositionCase{"unknown_monitor_goes_above_screen", 1, 0, 0, 0, 0, -100}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

struct MonitorLayoutCase {
  const char* name;
  // The list must not be empty, since the test reads its first item for the screen size. Order
  // matters: the replacement's y comes from the first monitor's height, whichever monitor the
  // corner was nearest to.
  std::vector<MonitorArea> monitors;  // the first holds the template's position
  int32_t x, y;
  int32_t want_x, want_y;
};

class CheckedPositionOnMonitors : public ::testing::TestWithParam<MonitorLayoutCase> {};

TEST_P(CheckedPositionOnMonitors, KeepsACornerOnAnyMonitorAndReplacesOneOnNone) {
  const MonitorLayoutCase& c = GetParam();
  const MonitorArea& first = c.monitors.front();
  // The first monitor's size is passed beside the list because the plain check still applies to
  // it, and that check lets x equal to the width pass.
  BarPosition p = checked_position(c.x, c.y, (uint32_t)(first.right - first.left),
                                   (uint32_t)(first.bottom - first.top), c.monitors.data(),
                                   c.monitors.size());
  EXPECT_EQ(p.x, c.want_x);
  EXPECT_EQ(p.y, c.want_y);
}

// Each area is left, top, right, bottom in desktop coordinates with the primary's corner at 0, 0,
// so monitors to its left or above it have negative ones. Neighbours share an edge value such as
// 1280.
const MonitorArea primary = {0, 0, 1280, 800};
const MonitorArea right_of_primary = {1280, 0, 2304, 768};
const MonitorArea left_of_primary = {-1024, 0, 0, 768};
const MonitorArea above_primary = {0, -768, 1024, 0};
const MonitorArea right_with_gap = {1400, 0, 2424, 768};  // columns 1280-1399 are on none

// For the further monitors right and bottom are exclusive: 2303, 767 is kept and x = 2304 is not.
// The first column is probed at 1281 because 1280 would already pass the plain check. A corner
// must fit one rectangle in both directions: 1500, 790 is above the primary's bottom of 800 but
// beyond its width, and below the right monitor's bottom of 768, so it is replaced.
INSTANTIATE_TEST_SUITE_P(
    Bar, CheckedPositionOnMonitors,
    ::testing::Values(
        // One monitor: the same answers as the check alone, the width itself passing.
        MonitorLayoutCase{"one_inside", {primary}, 100, 200, 100, 200},
        MonitorLayoutCase{"one_x_at_width", {primary}, 1280, 200, 1280, 200},
        MonitorLayoutCase{"one_x_beyond", {primary}, 1281, 200, 0, 700},
        MonitorLayoutCase{"one_y_beyond", {primary}, 100, 801, 0, 700},
        MonitorLayoutCase{"one_negative_x", {primary}, -1, 200, 0, 700},
        MonitorLayoutCase{"one_negative_y", {primary}, 100, -1, 0, 700},
        // Two side by side.
        MonitorLayoutCase{"right_first_column", {primary, right_of_primary}, 1281, 0, 1281, 0},
        MonitorLayoutCase{"right_inside", {primary, right_of_primary}, 1500, 300, 1500, 300},
        MonitorLayoutCase{"right_last_pixel", {primary, right_of_primary}, 2303, 767, 2303, 767},
        MonitorLayoutCase{"right_below_its_bottom", {primary, right_of_primary}, 1500, 790, 0, 700},
        MonitorLayoutCase{"right_past_its_edge", {primary, right_of_primary}, 2304, 300, 0, 700},
        // Negative coordinates, as the settings file gives them back.
        MonitorLayoutCase{"left_negative_x", {primary, left_of_primary}, -1024, 100, -1024, 100},
        MonitorLayoutCase{"left_last_column", {primary, left_of_primary}, -1, 767, -1, 767},
        MonitorLayoutCase{"left_past_its_edge", {primary, left_of_primary}, -1025, 100, 0, 700},
        MonitorLayoutCase{"above_negative_y", {primary, above_primary}, 200, -768, 200, -768},
        MonitorLayoutCase{"above_last_row", {primary, above_primary}, 1023, -1, 1023, -1},
        MonitorLayoutCase{"above_past_its_right", {primary, above_primary}, 1100, -100, 0, 700},
        // Between monitors and beyond all of them.
        MonitorLayoutCase{"in_the_gap", {primary, right_with_gap}, 1300, 100, 0, 700},
        MonitorLayoutCase{"past_the_gap", {primary, right_with_gap}, 1400, 100, 1400, 100},
        MonitorLayoutCase{"on_no_monitor", {primary, right_of_primary, left_of_primary, above_primary},
                          3000, 2000, 0, 700},
        MonitorLayoutCase{"on_no_monitor_negative",
                          {primary, right_of_primary, left_of_primary, above_primary},
                          -2000, -2000, 0, 700}),
    [](const ::testing::TestParamInfo<MonitorLayoutCase>& info) { return info.param.name; });

// Showing a caption of 15 raises the top to 300 - 15 = 285 and grows the height to 20 + 15 = 35.
// The second call starts from the first one's results, so the two directions must cancel exactly
// or the bar would creep with each toggle.
TEST(CaptionGeometry, ShowingThenHidingReturnsToTheStart) {
  CaptionGeometry shown = caption_geometry(300, 20, 15, true);
  EXPECT_EQ(shown.top, 285);
  EXPECT_EQ(shown.height, 35);
  EXPECT_EQ(shown.tbar, 1u);
  CaptionGeometry hidden = caption_geometry(shown.top, shown.height, 15, false);
  EXPECT_EQ(hidden.top, 300);
  EXPECT_EQ(hidden.height, 20);
  EXPECT_EQ(hidden.tbar, 0u);
  // The bottom edge, and with it the client area, never moves.
  EXPECT_EQ(shown.top + shown.height, 320);
  EXPECT_EQ(hidden.top + hidden.height, 320);
}

struct ColorCase {
  const char* name;
  int id;
  bool low_memory;
  // A bit mask: 4 belongs to id 1014, 2 to 1015 and 1 to 1016. The value 3 therefore lights the
  // other two and leaves 1014 unlit.
  uint32_t lock_keys;
  FieldPaint paint;
  uint32_t text, background;
};

// These differ from each other and from the fixed colours in the table, so a row fails if the two
// are swapped or a fixed colour is used in their place.
constexpr uint32_t fg = 0x123456, bg = 0x654321;

class FieldColorRules : public ::testing::TestWithParam<ColorCase> {};

TEST_P(FieldColorRules, PicksTheRow) {
  const ColorCase& c = GetParam();
  FieldColors got = field_colors(c.id, c.low_memory, c.lock_keys, fg, bg);
  EXPECT_EQ(got.paint, c.paint);
  // With no paint the colours are not compared, so the zeros in those rows are fillers and not
  // expected values.
  if (c.paint != FieldPaint::none) {
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.background, c.background);
  }
}

// Low memory changes 1003 but not 1005 or 1013, which keep the caller's colours. A lit key takes a
// fixed text colour over the caller's background. Several rows switch on inputs that should not
// matter, such as all three lock bits for 1000, to show that they have no effect.
INSTANTIATE_TEST_SUITE_P(
    Bar, FieldColorRules,
    ::testing::Values(
        ColorCase{"name", 1000, true, 7, FieldPaint::name, 0xFFFF55, 0xAA0000},
        ColorCase{"free", 1003, false, 0, FieldPaint::field, fg, bg},
        ColorCase{"free_low_memory", 1003, true, 0, FieldPaint::alarm, 0xAAAAAA, 0x0000AA},
        ColorCase{"total_low_memory", 1005, true, 0, FieldPaint::field, fg, bg},
        ColorCase{"uptime", 1006, false, 0, FieldPaint::field, fg, bg},
        ColorCase{"rx", 1009, false, 0, FieldPaint::field, fg, bg},
        ColorCase{"tx", 1011, false, 0, FieldPaint::field, fg, bg},
        ColorCase{"cpu", 1013, true, 7, FieldPaint::field, fg, bg},
        ColorCase{"caps_on", 1014, false, 4, FieldPaint::lit_key, 0xFFFF55, bg},
        ColorCase{"caps_off_others_on", 1014, false, 3, FieldPaint::none, 0, 0},
        ColorCase{"num_on", 1015, false, 2, FieldPaint::lit_key, 0xFFFF55, bg},
        ColorCase{"num_off_others_on", 1015, false, 5, FieldPaint::none, 0, 0},
        ColorCase{"scroll_on", 1016, false, 1, FieldPaint::lit_key, 0xFFFF55, bg},
        ColorCase{"scroll_off_others_on", 1016, false, 6, FieldPaint::none, 0, 0},
        ColorCase{"uptime_label", 1007, false, 7, FieldPaint::none, 0, 0},
        ColorCase{"mem_label", 1001, true, 7, FieldPaint::none, 0, 0},
        ColorCase{"separator", 65000, true, 7, FieldPaint::none, 0, 0}),
    [](const ::testing::TestParamInfo<ColorCase>& info) { return info.param.name; });

TEST(BarTrace, LeavesOutExactlyTheFrequentMessages) {
  // In order: WM_SETCURSOR, WM_NCHITTEST, WM_NCMOUSEMOVE, WM_TIMER, WM_ENTERIDLE,
  // WM_CTLCOLORSTATIC, WM_MOUSEWHEEL.
  const uint32_t untraced[] = {0x0020, 0x0084, 0x00A0, 0x0113, 0x0121, 0x0138, 0x020A};
  for (uint32_t m : untraced) EXPECT_FALSE(bar_traces_message(m)) << std::hex << m;
  // WM_NULL, WM_MOVE, WM_PAINT, WM_MOUSEMOVE, WM_COMMAND, WM_CTLCOLORDLG, WM_CTLCOLOREDIT.
  const uint32_t traced[] = {0x0000, 0x0003, 0x000F, 0x0200, 0x0111, 0x0136, 0x0133};
  // Some of these are close relatives of untraced messages: WM_CTLCOLORDLG is 0x0136 beside
  // 0x0138, and WM_MOUSEMOVE is traced while its non-client form is not. A rule that skipped whole
  // ranges or families would fail here.
  for (uint32_t m : traced) EXPECT_TRUE(bar_traces_message(m)) << std::hex << m;
}

struct CommandCase {
  uint32_t code, id;
  BarCommand want;
};

TEST(BarCommands, OnlyMenuCommandsInRangeWithAnAction) {
  // A command needs both code 0 and an id with an action. Ids 330 and 341 lie just outside the
  // range, while 333 and 338 lie inside it without an action. The last two rows pair another code
  // with ids that do act under code 0, so they fail if the code is ignored.
  const CommandCase cases[] = {
      {0, 331, BarCommand::exit},
      {0, 332, BarCommand::toggle_title_bar},
      {0, 333, BarCommand::none},
      {0, 334, BarCommand::options},
      {0, 335, BarCommand::about},
      {0, 336, BarCommand::interfaces},
      {0, 337, BarCommand::relocate},
      {0, 338, BarCommand::none},
      {0, 339, BarCommand::pick_icon_color},
      {0, 340, BarCommand::set_icon_colors},
      {0, 330, BarCommand::none},
      {0, 341, BarCommand::none},
      {0, 0, BarCommand::none},
      {0, 1, BarCommand::none},       // Enter
      {0, 2, BarCommand::none},       // Esc
      {0, 1003, BarCommand::none},    // a field's click notification id
      {1, 331, BarCommand::none},     // accelerator
      {0xFFFF, 332, BarCommand::none},
  };
  // All rows share one test and a failed expectation does not stop the loop, so the printed code
  // and id are what identify a failing row.
  for (const CommandCase& c : cases)
    EXPECT_EQ(bar_command(c.code, c.id), c.want) << c.code << ":" << c.id;
}

struct MomentCase {
  const char* name;
  uint32_t message;
  DesktopColorMoment want;
};

class DesktopColorMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(DesktopColorMoments, WhichMessagesApplyTheColourAndWhen) {
  EXPECT_EQ(desktop_color_moment(GetParam().message), GetParam().want);
}

// The moment depends on the message number alone. A double click counts on the caption (0x00A3)
// but not in the client area (0x0203), and WM_SETTINGCHANGE, WM_SYSCOLORCHANGE and WM_THEMECHANGED
// are the ones that wait for the shell.
INSTANTIATE_TEST_SUITE_P(
    Bar, DesktopColorMoments,
    ::testing::Values(MomentCase{"erase", 0x0014, DesktopColorMoment::now},
                      MomentCase{"caption_double_click", 0x00A3, DesktopColorMoment::now},
                      MomentCase{"colour_scheme", 0x0320, DesktopColorMoment::now},
                      MomentCase{"setting_change", 0x001A, DesktopColorMoment::after_the_shell},
                      MomentCase{"system_colours", 0x0015, DesktopColorMoment::after_the_shell},
                      MomentCase{"theme", 0x031A, DesktopColorMoment::after_the_shell},
                      MomentCase{"null", 0x0000, DesktopColorMoment::none},
                      MomentCase{"paint", 0x000F, DesktopColorMoment::none},
                      MomentCase{"display_change", 0x007E, DesktopColorMoment::none},
                      MomentCase{"timer", 0x0113, DesktopColorMoment::none},
                      MomentCase{"double_click_in_client", 0x0203, DesktopColorMoment::none}),
    [](const ::testing::TestParamInfo<MomentCase>& info) { return info.param.name; });

// What the bar's samples do after broadcasts: 'b' a broadcast, 's' a sample; the answer has
// one letter per sample, 'a' for one that applies the colour and '-' for one that does not.
struct FollowUpCase {
  const char* name;
  const char* events;
  const char* want;
};

class ShellFollowUps : public ::testing::TestWithParam<FollowUpCase> {};

TEST_P(ShellFollowUps, TheNextTwoSamplesApply) {
  // The zeroed state means that no follow-up is due, so samples before the first broadcast answer
  // '-'.
  ShellFollowUp follow_up = {};
  std::string got;
  for (const char* e = GetParam().events; *e; ++e) {
    // Asking whether a sample is due also uses up one of the two follow-ups, so it must be called
    // once per sample; a second call for the same sample would lose one.
    if (*e == 'b') follow_up_after_shell(&follow_up);
    else got += follow_up_due(&follow_up) ? 'a' : '-';
  }
  EXPECT_EQ(got, GetParam().want);
}

// A broadcast sets the count back to two and does not add to it: "bbbsss" gives two applying
// samples, not six. In "bsbsss" the first sample leaves one, the second broadcast restores two,
// and the next two samples use them, hence "aaa-".
INSTANTIATE_TEST_SUITE_P(
    Bar, ShellFollowUps,
    ::testing::Values(FollowUpCase{"no_broadcast", "sss", "---"},
                      FollowUpCase{"one_broadcast", "sbssss", "-aa--"},
                      // Several messages of one change (a theme change sends all three).
                      FollowUpCase{"three_at_once", "bbbsss", "aa-"},
                      // A broadcast between the two starts the count again.
                      FollowUpCase{"again_between", "bsbsss", "aaa-"},
                      FollowUpCase{"after_the_first_ran_out", "bsssbsss", "aa-aa-"}),
    [](const ::testing::TestParamInfo<FollowUpCase>& info) { return info.param.name; });

// The stored corner decides where the bar belongs, and the bar's present corner decides only
// whether it has to move. Keeping them apart lets the bar return to its old place when a monitor
// comes back.
struct DisplayChangeCase {
  const char* name;
  std::vector<MonitorArea> monitors;  // as after the change; the first is the template's
  int32_t stored_x, stored_y;
  int32_t bar_x, bar_y;  // where the bar stands when the change has settled
  // True when the bar stands anywhere but the wanted corner, even one pixel off. The wanted corner
  // is checked when this is false as well.
  bool move;
  int32_t want_x, want_y;
};

class DisplayChange : public ::testing::TestWithParam<DisplayChangeCase> {};

TEST_P(DisplayChange, StoredCornerOnAMonitorOrTheReplacement) {
  const DisplayChangeCase& c = GetParam();
  const MonitorArea& first = c.monitors.front();
  DisplayChangeMove got = bar_after_display_change(
      c.stored_x, c.stored_y, c.bar_x, c.bar_y, (uint32_t)(first.right - first.left),
      (uint32_t)(first.bottom - first.top), c.monitors.data(), c.monitors.size(), nullptr, 0);
  EXPECT_EQ(got.move, c.move);
  EXPECT_EQ(got.x, c.want_x);
  EXPECT_EQ(got.y, c.want_y);
}

// Its height gives a replacement y of 768 - 100 = 668, so a result of 700 would show that the
// height before the change was used.
const MonitorArea lower_resolution = {0, 0, 1024, 768};

// In "resolution_back" the bar stands at 0, 668, the smaller screen's replacement, and the stored
// 1100, 300 fits again, so it moves there. In "already_at_the_replacement" 1100 exceeds 1024,
// which gives 0, 668, where the bar already stands, so a repeated change causes no further move.
INSTANTIATE_TEST_SUITE_P(
    Bar, DisplayChange,
    ::testing::Values(
        // Nothing to do: the stored corner is still on a monitor and the bar is there.
        DisplayChangeCase{"on_a_monitor_and_there", {primary}, 100, 200, 100, 200, false, 100, 200},
        DisplayChangeCase{"on_the_second_and_there", {primary, right_of_primary}, 1500, 300,
                          1500, 300, false, 1500, 300},
        // The system moved the bar when a monitor went; the monitor is back.
        DisplayChangeCase{"monitor_back", {primary, right_of_primary}, 1500, 300, 476, 300, true,
                          1500, 300},
        DisplayChangeCase{"resolution_back", {primary}, 1100, 300, 0, 668, true, 1100, 300},
        DisplayChangeCase{"moved_one_pixel", {primary}, 100, 200, 100, 201, true, 100, 200},
        // The stored corner is on no monitor now: the start-up replacement, measured on the
        // monitor as it is now.
        DisplayChangeCase{"lower_resolution", {lower_resolution}, 1100, 300, 1100, 300, true, 0,
                          668},
        DisplayChangeCase{"second_monitor_gone", {primary}, 1500, 300, 1500, 300, true, 0, 700},
        DisplayChangeCase{"left_monitor_gone", {primary}, -500, 100, -500, 100, true, 0, 700},
        DisplayChangeCase{"edge_of_the_smaller_screen_passes", {lower_resolution}, 1024, 768,
                          1024, 768, false, 1024, 768},
        DisplayChangeCase{"already_at_the_replacement", {lower_resolution}, 1100, 300, 0, 668,
                          false, 0, 668}),
    [](const ::testing::TestParamInfo<DisplayChangeCase>& info) { return info.param.name; });

}  // namespace

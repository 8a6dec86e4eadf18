#include "core/ui_rules.h"

#include <gtest/gtest.h>

namespace {

struct MouseCase {
  const char* name;
  uint32_t message;
  bool opens;
};

class PopupMenuMouse : public ::testing::TestWithParam<MouseCase> {};

TEST_P(PopupMenuMouse, OnlyButtonReleasesOpenTheMenu) {
  EXPECT_EQ(opens_popup_menu(GetParam().message), GetParam().opens);
}

INSTANTIATE_TEST_SUITE_P(
    TrayCallbacks, PopupMenuMouse,
    ::testing::Values(MouseCase{"LButtonUp", 0x0202, true}, MouseCase{"RButtonUp", 0x0205, true},
                      MouseCase{"LButtonDown", 0x0201, false},
                      MouseCase{"RButtonDown", 0x0204, false},
                      MouseCase{"LButtonDblClk", 0x0203, false},
                      MouseCase{"RButtonDblClk", 0x0206, false},
                      MouseCase{"MButtonUp", 0x0208, false},
                      MouseCase{"MouseMove", 0x0200, false},
                      MouseCase{"NcRButtonUp", 0x00A5, false}),
    [](const ::testing::TestParamInfo<MouseCase>& info) { return std::string(info.param.name); });

struct TraceCase {
  const char* name;
  uint32_t message;
  bool traced;
};

class FieldTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(FieldTrace, FrequentMessagesAreLeftOut) {
  EXPECT_EQ(field_traces_message(GetParam().message), GetParam().traced);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FieldTrace,
    ::testing::Values(TraceCase{"SetText", 0x000C, false}, TraceCase{"SetCursor", 0x0020, false},
                      TraceCase{"NcHitTest", 0x0084, false},
                      TraceCase{"NcMouseMove", 0x00A0, false},
                      TraceCase{"MouseMove", 0x0200, false}, TraceCase{"Timer", 0x0113, false},
                      TraceCase{"CtlColorStatic", 0x0138, false},
                      // The list ends with 0; message 0 (WM_NULL) is still traced.
                      TraceCase{"Null", 0x0000, true}, TraceCase{"Paint", 0x000F, true},
                      TraceCase{"LButtonDown", 0x0201, true},
                      TraceCase{"LButtonUp", 0x0202, true},
                      // Left out by the bar's own trace, but not by the fields'.
                      TraceCase{"EnterIdle", 0x0121, true},
                      TraceCase{"MouseWheel", 0x020A, true},
                      TraceCase{"GetText", 0x000D, true}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

TEST(FieldClicks, KeyLettersToggleTheirLockKeyAndTheUptimeFieldSwitches) {
  struct Case {
    int id;
    FieldAction action;
    uint8_t virtual_key;
  };
  const Case cases[] = {
      {1014, FieldAction::toggle_lock_key, 0x14}, {1015, FieldAction::toggle_lock_key, 0x90},
      {1016, FieldAction::toggle_lock_key, 0x91}, {1006, FieldAction::switch_uptime, 0},
      {1007, FieldAction::none, 0},               {1000, FieldAction::none, 0},
      {1003, FieldAction::none, 0},               {0, FieldAction::none, 0},
      {-1, FieldAction::none, 0},
  };
  for (const Case& c : cases) {
    FieldClick click = field_click(c.id);
    EXPECT_EQ(click.action, c.action) << c.id;
    if (c.action == FieldAction::toggle_lock_key) {
      EXPECT_EQ(click.virtual_key, c.virtual_key) << c.id;
    }
  }
}

TEST(FieldClicks, FlippedFlagAlwaysLandsOnZeroOrOne) {
  EXPECT_EQ(flipped_flag(0), 1u);
  EXPECT_EQ(flipped_flag(1), 0u);
  EXPECT_EQ(flipped_flag(5), 0u);
  EXPECT_EQ(flipped_flag(0xFFFFFFFFu), 0u);
}

}  // namespace

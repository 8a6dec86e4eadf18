#include "core/ui_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// A refused step, driven through a run of ticks: at each tick retry_due is asked, and a due
// try has the outcome that the script gives for it. The trace column is what
// retry_traces_failure said before each try, the first one included.
struct RetryCase {
  const char* name;
  uint32_t period;
  bool first_done;                  // outcome of the first try, before the ticks
  std::vector<bool> retry_outcomes;  // outcomes of the retries, in turn
  uint32_t ticks;
  std::vector<uint32_t> tried_at;    // ticks (from 1) at which a retry was made
  std::vector<bool> traced;          // per try, the first one first
};

class RetryRun : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryRun, TriesAgainEveryPeriodUntilDoneAndTracesOnce) {
  const RetryCase& c = GetParam();
  Retry retry = {};
  std::vector<bool> traced = {retry_traces_failure(&retry)};
  retry_tried(&retry, c.first_done);
  std::vector<uint32_t> tried_at;
  size_t next = 0;
  for (uint32_t tick = 1; tick <= c.ticks; ++tick) {
    if (!retry_due(&retry, c.period)) continue;
    tried_at.push_back(tick);
    traced.push_back(retry_traces_failure(&retry));
    bool done = next < c.retry_outcomes.size() ? c.retry_outcomes[next++] : false;
    retry_tried(&retry, done);
  }
  EXPECT_EQ(tried_at, c.tried_at);
  EXPECT_EQ(traced, c.traced);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RetryRun,
    ::testing::Values(
        RetryCase{"DoneAtOnceNeverRetried", tray_retry_ticks, true, {}, 40, {}, {true}},
        // About every 2 s at 244 ms a tick, then no more once the icon is there.
        RetryCase{"TrayAddRefusedTwice", tray_retry_ticks, false, {false, true}, 60, {8, 16},
                  {true, false, false}},
        RetryCase{"RefusedThroughout", tray_retry_ticks, false, {}, 33, {8, 16, 24, 32},
                  {true, false, false, false, false}},
        // The desktop colour at every sample until the desktop is found.
        RetryCase{"EverySampleUntilFound", 1, false, {false, false, true}, 10, {1, 2, 3},
                  {true, false, false, false}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });

TEST(Retry, ANewStretchAfterSuccessTracesItsFirstFailureAgain) {
  Retry retry = {};
  retry_tried(&retry, false);
  EXPECT_FALSE(retry_traces_failure(&retry));
  retry_tried(&retry, true);
  EXPECT_FALSE(retry_due(&retry, 1));
  // A restarted shell: its desktop is not there yet.
  EXPECT_TRUE(retry_traces_failure(&retry));
  retry_tried(&retry, false);
  EXPECT_FALSE(retry_traces_failure(&retry));
  EXPECT_TRUE(retry_due(&retry, 1));
  // A failed try made in between (on an announcement) starts the count again.
  Retry tray = {};
  retry_tried(&tray, false);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(retry_due(&tray, tray_retry_ticks));
  retry_tried(&tray, false);
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(retry_due(&tray, tray_retry_ticks));
  EXPECT_TRUE(retry_due(&tray, tray_retry_ticks));
}

struct FilterCall {
  void* context;
  uint32_t message;
  uint32_t action;
};

std::vector<FilterCall> filter_calls;
bool filter_answer;

bool fake_change_filter(void* context, uint32_t message, uint32_t action) {
  filter_calls.push_back({context, message, action});
  return filter_answer;
}

TEST(MessageFilter, TheAnnouncementIsLetThroughToTheBarWhereTheSystemHasTheCall) {
  int bar = 0;
  const MessageFilterCalls calls = {fake_change_filter};
  filter_calls.clear();
  filter_answer = true;
  EXPECT_TRUE(allow_message(&calls, &bar, 0xC123));
  ASSERT_EQ(filter_calls.size(), 1u);
  EXPECT_EQ(filter_calls[0].context, &bar);
  EXPECT_EQ(filter_calls[0].message, 0xC123u);
  EXPECT_EQ(filter_calls[0].action, 1u);  // MSGFLT_ALLOW

  filter_answer = false;
  EXPECT_FALSE(allow_message(&calls, &bar, 0xC123));
  EXPECT_EQ(filter_calls.size(), 2u);

  // A failed registration gives message 0: nothing to let through.
  EXPECT_FALSE(allow_message(&calls, &bar, 0));
  EXPECT_EQ(filter_calls.size(), 2u);

  // Before Windows 7: no call, and nothing else happens.
  const MessageFilterCalls missing = {nullptr};
  EXPECT_FALSE(allow_message(&missing, &bar, 0xC123));
  EXPECT_EQ(filter_calls.size(), 2u);
}

}  // namespace

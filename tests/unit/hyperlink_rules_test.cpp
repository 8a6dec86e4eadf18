/*
 * Covers two decisions of a link as tables of cases: which step a mouse move calls for, and which
 * colour the text takes. The first depends only on the capture state, the point and the rectangle.
 * The second asks the system through function pointers, so the tests pass fakes that answer from
 * globals set just before the call.
 */
#include "core/hyperlink_rules.h"

#include <gtest/gtest.h>

namespace {

struct MoveCase {
  const char* name;
  // False gives become_hot wherever the pointer is; the rectangle counts only when this is true.
  bool holds_capture;
  int32_t x, y;
  LinkStep want;
};

class LinkMouseMove : public ::testing::TestWithParam<MoveCase> {};

// The link's rectangle on the screen: columns 100..199, rows 50..69.
constexpr LinkRect link_rect{100, 50, 200, 70};

TEST_P(LinkMouseMove, Step) {
  const MoveCase& c = GetParam();
  EXPECT_EQ(link_step_on_mouse_move(c.holds_capture, c.x, c.y, link_rect), c.want);
}

// Right and bottom are exclusive: with the capture held, x = 199 gives stay and x = 200 gives
// become_plain.
INSTANTIATE_TEST_SUITE_P(
    Hyperlink, LinkMouseMove,
    ::testing::Values(
        MoveCase{"first_move_makes_hot", false, 150, 60, LinkStep::become_hot},
        // Capture lost to the system: the next move over the link takes it again.
        MoveCase{"move_without_capture_anywhere_makes_hot", false, 10, 10, LinkStep::become_hot},
        MoveCase{"inside_stays_hot", true, 150, 60, LinkStep::stay},
        MoveCase{"top_left_corner_is_inside", true, 100, 50, LinkStep::stay},
        MoveCase{"last_column_and_row_are_inside", true, 199, 69, LinkStep::stay},
        MoveCase{"right_edge_is_outside", true, 200, 60, LinkStep::become_plain},
        MoveCase{"bottom_edge_is_outside", true, 150, 70, LinkStep::become_plain},
        MoveCase{"left_of_control_is_outside", true, 99, 60, LinkStep::become_plain},
        MoveCase{"above_control_is_outside", true, 150, 49, LinkStep::become_plain},
        MoveCase{"far_negative_is_outside", true, -32768, -5, LinkStep::become_plain}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return info.param.name; });

struct LinkColorCase {
  const char* name;
  bool answered;   // whether the system tells its high-contrast flags
  uint32_t flags;
  // Either the fixed 0xC00000 or the colour that given_hot_light returns.
  uint32_t want;
};

constexpr uint32_t scheme_link_color = 0x00FFFF;  // a high-contrast scheme's yellow

bool answered;
uint32_t flags_given;
bool given_flags(uint32_t* flags) {
  // Flags are not written on failure, so the return value must be checked first: system_cannot_say
  // carries 0x1 and still expects the fixed colour.
  if (answered) *flags = flags_given;
  return answered;
}
uint32_t given_hot_light() { return scheme_link_color; }

class LinkColor : public ::testing::TestWithParam<LinkColorCase> {};

// Bit 0x1 alone decides: 0x7F gives the scheme's colour, while 0x7E, the same flags without that
// bit, does not.
TEST_P(LinkColor, SchemeColourOnlyWithHighContrastOn) {
  answered = GetParam().answered;
  flags_given = GetParam().flags;
  const LinkColorCalls calls = {given_flags, given_hot_light};
  EXPECT_EQ(link_text_color(&calls), GetParam().want);
}

// HCF_HIGHCONTRASTON 1, HCF_AVAILABLE 2, HCF_HOTKEYACTIVE 4, HCF_CONFIRMHOTKEY 8.
INSTANTIATE_TEST_SUITE_P(
    Hyperlink, LinkColor,
    ::testing::Values(LinkColorCase{"off", true, 0, 0xC00000},
                      LinkColorCase{"on", true, 0x1, scheme_link_color},
                      LinkColorCase{"on_with_the_other_flags", true, 0x7F, scheme_link_color},
                      LinkColorCase{"off_but_available_with_a_hot_key", true, 0x7E, 0xC00000},
                      LinkColorCase{"system_cannot_say", false, 0x1, 0xC00000}),
    [](const ::testing::TestParamInfo<LinkColorCase>& info) { return info.param.name; });

}  // namespace

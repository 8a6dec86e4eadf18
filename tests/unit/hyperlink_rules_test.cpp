#include "core/hyperlink_rules.h"

#include <gtest/gtest.h>

namespace {

struct MoveCase {
  const char* name;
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

}  // namespace

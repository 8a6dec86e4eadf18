// How a link control moves between its two looks as the pointer moves (portable).
#ifndef QUELTO_CORE_HYPERLINK_RULES_H
#define QUELTO_CORE_HYPERLINK_RULES_H

#include <stdint.h>

enum class LinkStep { stay, become_hot, become_plain };

// Rectangle and point in screen pixels; the rectangle holds its left and top edges but not its
// right and bottom ones, as the system's own hit test does.
struct LinkRect {
  int32_t left, top, right, bottom;
};

// A move seen without the capture can only come from the pointer over the link itself (or it
// means the system took the capture away), so it always makes the link hot and takes the
// capture. With the capture held, every move arrives, and only one outside the control's
// rectangle ends the hot look.
LinkStep link_step_on_mouse_move(bool holds_capture, int32_t x, int32_t y, const LinkRect& rect);

#endif

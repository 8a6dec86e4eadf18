// How a link control moves between its two looks as the pointer moves, and its colour
// (portable).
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

// The link's text colour: a dark blue, which is nearly invisible on a high-contrast scheme's
// black, so with high contrast on the link takes the scheme's own colour for links instead.
constexpr uint32_t link_color = 0xC00000;  // COLORREF

// high_contrast_flags gives the flags of the system's high-contrast setting, false when the
// system cannot say (the link then keeps its own colour); hot_light_color the scheme's colour
// for links and hot-tracked items.
struct LinkColorCalls {
  bool (*high_contrast_flags)(uint32_t* flags);
  uint32_t (*hot_light_color)();
};

// HCF_HIGHCONTRASTON: the other flags only say what the user may switch.
constexpr uint32_t high_contrast_on = 0x1;

uint32_t link_text_color(const LinkColorCalls* calls);

#endif

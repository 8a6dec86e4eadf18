/*
 * Picks a link's next look from the pointer position and the capture, and its text colour from the
 * high-contrast flags, keeping no state itself.
 */
#include "core/hyperlink_rules.h"

LinkStep link_step_on_mouse_move(bool holds_capture, int32_t x, int32_t y, const LinkRect& rect) {
  if (!holds_capture) return LinkStep::become_hot;
  bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
  return inside ? LinkStep::stay : LinkStep::become_plain;
}

uint32_t link_text_color(const LinkColorCalls* calls) {
  uint32_t flags = 0;
  if (calls->high_contrast_flags(&flags) && (flags & high_contrast_on))
    return calls->hot_light_color();
  return link_color;
}

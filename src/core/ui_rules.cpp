/*
 * Maps message numbers and control ids to actions through constant tables, and keeps the retry
 * bookkeeping in a Retry that the caller owns. Each attempt is reported to retry_tried, which sets
 * the state that retry_due counts on and retry_traces_failure reads. So the question about tracing
 * has to come before the outcome is reported.
 */
#include "core/ui_rules.h"

namespace {

constexpr uint32_t wm_lbuttonup = 0x0202;
constexpr uint32_t wm_rbuttonup = 0x0205;

// WM_SETTEXT, WM_SETCURSOR, WM_NCHITTEST, WM_NCMOUSEMOVE, WM_MOUSEMOVE, WM_TIMER,
// WM_CTLCOLORSTATIC: every refresh and every pointer move sends them.
constexpr uint32_t untraced_messages[] = {0x000C, 0x0020, 0x0084, 0x00A0,
                                          0x0200, 0x0113, 0x0138, 0};

struct FieldRow {
  int id;
  FieldClick click;
};
// VK_CAPITAL, VK_NUMLOCK, VK_SCROLL for the letters "c", "n", "s"; then the uptime field.
constexpr FieldRow field_rows[] = {{1014, {FieldAction::toggle_lock_key, 0x14}},
                                   {1015, {FieldAction::toggle_lock_key, 0x90}},
                                   {1016, {FieldAction::toggle_lock_key, 0x91}},
                                   {1006, {FieldAction::switch_uptime, 0}},
                                   {0, {FieldAction::none, 0}}};

}  // namespace

bool opens_popup_menu(uint32_t mouse_message) {
  return mouse_message == wm_lbuttonup || mouse_message == wm_rbuttonup;
}

bool field_traces_message(uint32_t message) {
  // The zero that closes the list stops the scan, so message 0 itself counts as traced.
  for (const uint32_t* m = untraced_messages; *m; ++m)
    if (*m == message) return false;
  return true;
}

FieldClick field_click(int control_id) {
  // An unknown id stops at the closing row with id 0, whose action is none, so the result is valid
  // for any id.
  const FieldRow* row = field_rows;
  while (row->id && row->id != control_id) ++row;
  return row->click;
}

bool retry_traces_failure(const Retry* retry) { return !retry->failure_traced; }

void retry_tried(Retry* retry, bool done) {
  retry->pending = !done;
  retry->failure_traced = !done;
  retry->calls = 0;
}

bool retry_due(Retry* retry, uint32_t period) {
  if (!retry->pending) return false;
  // With period 8 and a count of 0, seven calls answer false and the eighth true.
  if (++retry->calls < period) return false;
  retry->calls = 0;
  return true;
}

bool allow_message(const MessageFilterCalls* calls, void* context, uint32_t message) {
  if (!calls->change_filter || message == 0) return false;
  return calls->change_filter(context, message, message_filter_allow);
}

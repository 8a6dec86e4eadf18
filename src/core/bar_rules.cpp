#include "core/bar_rules.h"

#include "core/dpi_rules.h"

BarPosition checked_position(int32_t x, int32_t y, uint32_t monitor_width,
                             uint32_t monitor_height) {
  // On a 1920 by 1080 monitor, x = -5 becomes 4294967291 and fails, giving {0, 980}.
  if ((uint32_t)x > monitor_width || (uint32_t)y > monitor_height)
    return {0, (int32_t)(monitor_height - 100u)};
  return {x, y};
}

BarPosition checked_position(int32_t x, int32_t y, uint32_t monitor_width,
                             uint32_t monitor_height, const MonitorArea* monitors,
                             size_t monitor_count) {
  for (size_t i = 0; i < monitor_count; ++i) {
    const MonitorArea& m = monitors[i];
    // Coordinates may be negative here: a monitor spanning -1920 to 0 holds x = -1920 but not x =
    // 0.
    if (x >= m.left && x < m.right && y >= m.top && y < m.bottom) return {x, y};
  }
  // An empty monitor list also ends here, leaving the size check alone to decide.
  return checked_position(x, y, monitor_width, monitor_height);
}

CaptionGeometry caption_geometry(int32_t top, int32_t height, int32_t caption_height,
                                 bool caption_shown) {
  // The two results undo each other and keep the bottom edge: with a caption of 23, top 200 and
  // height 60 become 177 and 83, and hiding it restores them.
  if (caption_shown) return {top - caption_height, height + caption_height, 1};
  return {top + caption_height, height - caption_height, 0};
}

namespace {

// These ids repeat the IDC_BAR_ values of resource.h, so a renumbering there must be made here
// too.
constexpr int name_field_id = 1000;
constexpr int free_field_id = 1003;
constexpr int data_field_ids[] = {1003, 1005, 1006, 1009, 1011, 1013};

struct KeyLetter {
  int id;
  uint32_t bit;
};
// The bits must match the packing of lock_keys: a value of 5 lights 1014 and 1016.
constexpr KeyLetter key_letters[] = {{1014, 4}, {1015, 2}, {1016, 1}};

bool is_data_field(int id) {
  for (int field : data_field_ids)
    if (field == id) return true;
  return false;
}

// WM_SETCURSOR, WM_NCHITTEST, WM_NCMOUSEMOVE, WM_TIMER, WM_ENTERIDLE, WM_CTLCOLORSTATIC,
// WM_MOUSEWHEEL: they arrive many times a second and would drown the trace.
constexpr uint32_t untraced_messages[] = {0x0020, 0x0084, 0x00A0, 0x0113,
                                          0x0121, 0x0138, 0x020A, 0};

struct CommandRow {
  uint32_t id;
  BarCommand command;
};
// 333 and 338 lie inside the menu range but have no item and no action.
constexpr CommandRow command_rows[] = {
    {331, BarCommand::exit},       {332, BarCommand::toggle_title_bar},
    {334, BarCommand::options},    {335, BarCommand::about},
    {336, BarCommand::interfaces}, {337, BarCommand::relocate},
    {339, BarCommand::pick_icon_color}, {340, BarCommand::set_icon_colors},
    {0, BarCommand::none}};

}  // namespace

FieldColors field_colors(int control_id, bool low_memory, uint32_t lock_keys, uint32_t editfg,
                         uint32_t editbg) {
  if (control_id == name_field_id)
    return {FieldPaint::name, name_text_color, name_back_color};
  if (is_data_field(control_id)) {
    // Nested inside the data field test, so the free field must stay in data_field_ids to get its
    // alarm colours.
    if (low_memory && control_id == free_field_id)
      return {FieldPaint::alarm, alarm_text_color, alarm_back_color};
    return {FieldPaint::field, editfg, editbg};
  }
  for (const KeyLetter& key : key_letters)
    if (key.id == control_id && (lock_keys & key.bit))
      return {FieldPaint::lit_key, lit_key_text_color, editbg};
  return {FieldPaint::none, 0, 0};
}

bool bar_traces_message(uint32_t message) {
  // The closing 0 ends the scan, so message 0 itself counts as traced.
  for (const uint32_t* m = untraced_messages; *m; ++m)
    if (*m == message) return false;
  return true;
}

BarCommand bar_command(uint32_t notification_code, uint32_t id) {
  if (notification_code != 0) return BarCommand::none;
  for (const CommandRow* row = command_rows; row->id; ++row)
    if (row->id == id) return row->command;
  return BarCommand::none;
}

namespace {

constexpr uint32_t wm_syscolorchange = 0x0015;
constexpr uint32_t wm_settingchange = 0x001A;
constexpr uint32_t wm_erasebkgnd = 0x0014;
constexpr uint32_t wm_nclbuttondblclk = 0x00A3;
constexpr uint32_t wm_themechanged = 0x031A;
constexpr uint32_t wm_dwmcolorizationcolorchanged = 0x0320;

struct ColorMomentRow {
  uint32_t message;
  DesktopColorMoment moment;
};
// bar_dialog_proc returns as soon as a message matches a row here, so a message added to this
// table no longer reaches its own case there.
constexpr ColorMomentRow color_moment_rows[] = {
    {wm_erasebkgnd, DesktopColorMoment::now},
    {wm_nclbuttondblclk, DesktopColorMoment::now},
    {wm_dwmcolorizationcolorchanged, DesktopColorMoment::now},
    {wm_settingchange, DesktopColorMoment::after_the_shell},
    {wm_syscolorchange, DesktopColorMoment::after_the_shell},
    {wm_themechanged, DesktopColorMoment::after_the_shell},
    {0, DesktopColorMoment::none}};

}  // namespace

DesktopColorMoment desktop_color_moment(uint32_t message) {
  const ColorMomentRow* row = color_moment_rows;
  while (row->message && row->message != message) ++row;
  // The closing row doubles as the answer for unlisted messages.
  return row->moment;
}

void follow_up_after_shell(ShellFollowUp* follow_up) {
  follow_up->samples_left = shell_follow_up_samples;
}

// Each call uses up one owed application, so on_timer calls it before its || test, where
// short-circuiting could skip the count.
bool follow_up_due(ShellFollowUp* follow_up) {
  if (!follow_up->samples_left) return false;
  --follow_up->samples_left;
  return true;
}

DisplayChangeMove bar_after_display_change(int32_t stored_x, int32_t stored_y, int32_t bar_x,
                                           int32_t bar_y, uint32_t monitor_width,
                                           uint32_t monitor_height, const MonitorArea* monitors,
                                           size_t monitor_count, const MonitorPair* pairs,
                                           size_t pair_count) {
  BarPosition stored = checked_position(stored_x, stored_y, monitor_width, monitor_height,
                                        monitors, monitor_count);
  BarPosition target = stored_to_screen(stored.x, stored.y, pairs, pair_count);
  return {target.x != bar_x || target.y != bar_y, target.x, target.y};
}

// Decisions of the bar window that need no system: placement, caption geometry, field colours,
// which messages the trace leaves out and which commands the bar answers (portable).
#ifndef QUELTO_CORE_BAR_RULES_H
#define QUELTO_CORE_BAR_RULES_H

#include <stddef.h>
#include <stdint.h>

struct BarPosition {
  int32_t x;
  int32_t y;
};

// A saved corner off the monitor (compared unsigned, so negative counts as far off) comes back
// to the left edge, 100 pixels above the bottom. A corner exactly at a size passes.
BarPosition checked_position(int32_t x, int32_t y, uint32_t monitor_width,
                             uint32_t monitor_height);

// A monitor's whole rectangle in screen pixels; right and bottom lie just outside it, so two
// monitors side by side do not share a column.
struct MonitorArea {
  int32_t left, top, right, bottom;
};

// As above, but a corner that lies on one of the monitors that exist now is kept, wherever that
// monitor stands: the check above measures the monitor at the template's position only, and a
// bar that the user put on another one would otherwise be sent back at every start. A corner on
// no monitor, in a gap between them included, still gets the replacement.
BarPosition checked_position(int32_t x, int32_t y, uint32_t monitor_width,
                             uint32_t monitor_height, const MonitorArea* monitors,
                             size_t monitor_count);

struct CaptionGeometry {
  int32_t top;
  int32_t height;
  uint32_t tbar;
};

// Showing the caption grows the window upward by the caption height, hiding it shrinks it from
// the top, so the client area stays where it is on the screen.
CaptionGeometry caption_geometry(int32_t top, int32_t height, int32_t caption_height,
                                 bool caption_shown);

enum class FieldPaint { none, name, alarm, field, lit_key };

struct FieldColors {
  FieldPaint paint;
  uint32_t text;        // COLORREF
  uint32_t background;  // COLORREF; also the colour of the brush that goes with it
};

constexpr uint32_t name_text_color = 0xFFFF55;
constexpr uint32_t name_back_color = 0xAA0000;
constexpr uint32_t alarm_text_color = 0xAAAAAA;
constexpr uint32_t alarm_back_color = 0x0000AA;
constexpr uint32_t lit_key_text_color = 0xFFFF55;

// How a static control of the bar is painted; FieldPaint::none leaves it to the dialog.
FieldColors field_colors(int control_id, bool low_memory, uint32_t lock_keys, uint32_t editfg,
                         uint32_t editbg);

// False for the frequent messages that the bar's trace leaves out.
bool bar_traces_message(uint32_t message);

enum class BarCommand {
  none,
  exit,
  toggle_title_bar,
  options,
  about,
  interfaces,
  relocate,
  pick_icon_color,
  set_icon_colors
};

// Only menu commands (notification code 0) with an id the bar answers.
BarCommand bar_command(uint32_t notification_code, uint32_t id);

// When the bar applies the stored icon-label colour to the desktop without being asked.
enum class DesktopColorMoment {
  none,
  now,             // an erase of the bar, a double click on it, a new colour scheme
  after_the_shell  // a broadcast that the shell answers by choosing its own label colour again
};

// WM_SETTINGCHANGE (a new wallpaper, a slideshow step, an installer's wParam 0),
// WM_SYSCOLORCHANGE and WM_THEMECHANGED reach every top-level window, the shell's desktop too,
// and the shell then draws its labels in a colour of its own choosing (white on a dark
// wallpaper). It may get the broadcast after the bar and take its time over it, so the colour
// applied at the message would be overwritten: it is applied later instead, see
// ShellFollowUp.
DesktopColorMoment desktop_color_moment(uint32_t message);

// The applications still owed after such a broadcast: one at each of the next samples, so at
// the next one (up to a second after the broadcast) and once more about a second after that,
// by when the shell has long handled the same broadcast. A new broadcast starts the count
// again. Nothing of it outlives the run.
struct ShellFollowUp {
  uint32_t samples_left;
};

constexpr uint32_t shell_follow_up_samples = 2;

void follow_up_after_shell(ShellFollowUp* follow_up);
// Called at each sample: true when this sample applies the colour.
bool follow_up_due(ShellFollowUp* follow_up);

// Where the bar goes once a change of the displays has settled (a monitor removed or added, a
// lower resolution, a remote session with a smaller screen): the start-up check applied to the
// stored corner, with the monitors and the size of the template's monitor as they are now. A
// stored corner on a monitor is where the bar belongs, and it returns there when the monitor
// comes back; one on no monitor gets the start-up replacement. The stored corner itself stays
// the user's: nothing of this is saved. The check runs in the stored corner's pixels (the sizes
// and monitors given so), and `pairs` take its result to the screen's, where the bar stands.
struct DisplayChangeMove {
  bool move;  // false when the bar stands there already
  int32_t x, y;  // screen pixels
};

struct MonitorPair;

DisplayChangeMove bar_after_display_change(int32_t stored_x, int32_t stored_y, int32_t bar_x,
                                           int32_t bar_y, uint32_t monitor_width,
                                           uint32_t monitor_height, const MonitorArea* monitors,
                                           size_t monitor_count, const MonitorPair* pairs,
                                           size_t pair_count);

#endif

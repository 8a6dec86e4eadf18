// Rules of the Options dialog that need no system: colour text in both directions, which
// messages its trace leaves out, which commands it answers and what its OK step stores (portable).
#ifndef QUELTO_CORE_OPTIONS_CORE_H
#define QUELTO_CORE_OPTIONS_CORE_H

#include <stddef.h>
#include <stdint.h>

// First character that is neither a blank nor a tab (the terminating zero if none); null for null.
const char* skip_blanks(const char* text);

// What the edit's text means as a colour: blanks and tabs skipped, then strtoul base 0 as the
// program's 32-bit unsigned long reads it (no digits give 0, too large gives 0xFFFFFFFF,
// a minus sign wraps around).
uint32_t color_from_text(const char* text);

// " 0x%06X": a blank, then at least six upper-case digits; a buffer of this length holds any colour.
constexpr size_t color_text_length = 12;
int format_color(char* buffer, size_t length, uint32_t color);

// False for the frequent messages that the dialog's trace leaves out.
bool options_traces_message(uint32_t message);

enum class OptionsCommand {
  none,
  accept,
  cancel,
  flip_debug,
  flip_ontop,
  flip_login_uptime,
  flip_uptime_seconds,
  browse_foreground,
  browse_background
};

// Only clicks (notification code 0) on a control with an action.
OptionsCommand options_command(uint32_t notification_code, uint32_t id);

struct OptionsOutcome {
  uint32_t editfg;
  uint32_t editbg;
  bool renew_brush;  // a brush of the new editbg replaces field_brush
  bool save;
};

// The OK step: the typed background is compared with the foreground as it stands after the
// typed foreground is taken, not with the current background.
OptionsOutcome options_outcome(uint32_t editfg, uint32_t editbg, uint32_t typed_fg,
                               uint32_t typed_bg);

#endif

/*
 * Works out the Options dialog's decisions from the arguments alone, with nothing kept between
 * calls. A colour goes from text to number through skip_blanks and color_from_text, and back to
 * text through format_color. options_outcome compares numbers, so both typed texts have to be
 * parsed before it is called.
 */
#include "core/options_core.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

const char* skip_blanks(const char* text) {
  if (!text) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

uint32_t color_from_text(const char* text) {
  const char* start = skip_blanks(text);
  if (!start) return 0;
  // Read as 64 bits, then narrowed the way a 32-bit strtoul would have read it, so that the
  // native tests and the program agree on every text.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(start, &end, 0);
  if (end == start) return 0;
  if (errno == ERANGE) return 0xFFFFFFFFu;
  // strtoull also skips line feeds and other white space that skip_blanks leaves, so the sign is
  // looked for past those too.
  const char* sign = start;
  while (isspace((unsigned char)*sign)) ++sign;
  bool negative = *sign == '-';
  // strtoull negates modulo 2^64, so negating again recovers the typed magnitude for the range
  // check: "-1" arrives as 2^64 - 1, has magnitude 1 and returns 0xFFFFFFFF.
  unsigned long long magnitude = negative ? 0 - value : value;
  if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return negative ? (uint32_t)(0 - magnitude) : (uint32_t)magnitude;
}

int format_color(char* buffer, size_t length, uint32_t color) {
  return snprintf(buffer, length, " 0x%06X", (unsigned)color);
}

bool options_traces_message(uint32_t message) {
  switch (message) {
    case 0x0020:  // WM_SETCURSOR
    case 0x0084:  // WM_NCHITTEST
    case 0x00A0:  // WM_NCMOUSEMOVE
    case 0x0200:  // WM_MOUSEMOVE
      return false;
  }
  return true;
}

OptionsCommand options_command(uint32_t notification_code, uint32_t id) {
  if (notification_code != 0) return OptionsCommand::none;
  switch (id) {
    case 1: return OptionsCommand::accept;
    case 2: return OptionsCommand::cancel;
    case 333: return OptionsCommand::flip_debug;
    case 338: return OptionsCommand::flip_ontop;
    case 341: return OptionsCommand::flip_login_uptime;
    case 342: return OptionsCommand::flip_uptime_seconds;
    case 2003: return OptionsCommand::browse_foreground;
    case 2006: return OptionsCommand::browse_background;
  }
  return OptionsCommand::none;
}

OptionsOutcome options_outcome(uint32_t editfg, uint32_t editbg, uint32_t typed_fg,
                               uint32_t typed_bg) {
  bool fg_changed = typed_fg != editfg;
  // Equal colours would hide the text, so the old background stays: editbg 2 with 3 typed twice
  // gives {3, 2, false, fg_changed}.
  if (typed_bg == typed_fg) return {typed_fg, editbg, false, fg_changed};
  return {typed_fg, typed_bg, true, true};
}

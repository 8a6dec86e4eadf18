// Settings values, their defaults and the settings file's text format (portable).
#ifndef QUELTO_CORE_SETTINGS_CORE_H
#define QUELTO_CORE_SETTINGS_CORE_H

#include <stdint.h>

struct Settings {
  int32_t x_pos = 0;
  int32_t y_pos = 200;
  uint32_t tbar = 0;
  uint32_t ontop = 0;
  uint32_t login_uptime = 0;
  uint32_t uptime_seconds = 1;
  uint32_t editfg = 0x55FF55;
  uint32_t editbg = 0x555555;
  uint32_t ci_attr = 0x41C345;
  uint32_t debug = 0;
};

#endif

// The latest sampled values and how the bar shows them (portable).
#ifndef QUELTO_CORE_READINGS_CORE_H
#define QUELTO_CORE_READINGS_CORE_H

#include <stdint.h>

struct Readings {
  uint64_t free_phys = 0;
  uint64_t total_phys = 0;
  char uptime_text[32] = "0";
  uint32_t rx_delta = 0;
  uint32_t tx_delta = 0;
  uint32_t elapsed_ms = 0;
  double cpu_percent = 0.0;
  uint32_t lock_keys = 0;  // 4 CapsLock, 2 NumLock, 1 ScrollLock
  bool low_memory = false;
};

#endif

/*
 * Turns sampled numbers into the short texts and flags that the bar shows. Each formatter writes
 * into a buffer of the caller's and is bounded by its length, so a text that is too long is cut.
 * Memory and rate texts go through one shared helper each, and the public functions differ only in
 * the threshold they pass. The one state that lasts between calls is the tick phase, which the
 * caller owns.
 */
#include "core/readings_core.h"

#include <stdio.h>

bool advance_tick_phase(uint32_t* tick_phase) {
  if (++*tick_phase != 4) return false;
  *tick_phase = 0;
  return true;
}

void format_uptime(char* text, size_t length, uint32_t seconds, bool with_seconds) {
  // For example, 90061 seconds split into 1 day, 1 hour and 1 minute, with 1 second left for the
  // suffix.
  unsigned days = seconds / 86400;
  unsigned hours = seconds / 3600 % 24;
  unsigned minutes = seconds / 60 % 60;
  int used;
  if (days)
    used = snprintf(text, length, "%ud %uh %um", days, hours, minutes);
  else if (hours)
    used = snprintf(text, length, "%uh %um", hours, minutes);
  else
    used = snprintf(text, length, "%um", minutes);
  // snprintf returns the length the full text needs, so this check keeps the suffix from starting
  // past the end of a cut text.
  if (with_seconds && used >= 0 && (size_t)used < length)
    snprintf(text + used, length - (size_t)used, " %us", (unsigned)(seconds % 60));
}

// The division drops the remainder, and a total of 0 gives false.
bool is_low_memory(uint64_t free_phys, uint64_t total_phys) { return free_phys < total_phys / 10; }

namespace {

constexpr uint64_t gibibyte = 1ull << 30;
constexpr uint64_t mebibyte = 1ull << 20;

// The threshold picks the unit but not the divisor: 1000000000 bytes show as "0.93 GB" in total
// memory and as "953 MB" in free memory.
void format_memory(char* text, size_t length, uint64_t bytes, uint64_t gigabyte_from) {
  if (bytes >= gigabyte_from)
    snprintf(text, length, "%.2f GB", (double)bytes / (double)gibibyte);
  else
    snprintf(text, length, "%u MB", (unsigned)(bytes / mebibyte));
}

void format_rate(char* text, size_t length, uint64_t delta, uint32_t elapsed_ms, double whole_from) {
  // No time, no rate: 0/0 would print "nan". The counter reading never stores 0 ms, so this
  // is only the start value's.
  double rate = elapsed_ms ? (double)delta / (double)elapsed_ms : 0.0;
  // The unrounded rate picks the format, so 999.96 against a limit of 1000 still prints as
  // "1000.0".
  snprintf(text, length, rate < whole_from ? "%.1f" : "%.0f", rate);
}

}  // namespace

void format_free_memory(char* text, size_t length, uint64_t free_phys) {
  format_memory(text, length, free_phys, gibibyte);
}

void format_total_memory(char* text, size_t length, uint64_t total_phys) {
  format_memory(text, length, total_phys, 1000000000ull);
}

void format_rx_rate(char* text, size_t length, uint64_t rx_delta, uint32_t elapsed_ms) {
  format_rate(text, length, rx_delta, elapsed_ms, 20000.0);
}

void format_tx_rate(char* text, size_t length, uint64_t tx_delta, uint32_t elapsed_ms) {
  format_rate(text, length, tx_delta, elapsed_ms, 1000.0);
}

void format_cpu(char* text, size_t length, double cpu_percent) {
  // Adding a half makes the cut below round to nearest: 12.5 gives 13. A NaN fails both
  // comparisons and shows as 0.
  double rounded = cpu_percent + 0.5;
  // A double outside the range of unsigned has no defined conversion: pin it to the ends.
  unsigned value = 0;
  if (rounded >= 4294967295.0)
    value = 4294967295u;
  else if (rounded >= 1.0)
    value = (unsigned)rounded;
  snprintf(text, length, "%u", value);
}

uint32_t lock_key_bits(bool caps_on, bool num_on, bool scroll_on) {
  return (caps_on ? lock_caps : 0) | (num_on ? lock_num : 0) | (scroll_on ? lock_scroll : 0);
}

const char* lock_key_letter(uint32_t lock_keys, uint32_t key) {
  bool on = (lock_keys & key) != 0;
  switch (key) {
    case lock_caps: return on ? "C" : "c";
    case lock_num: return on ? "N" : "n";
    default: return on ? "S" : "s";
  }
}

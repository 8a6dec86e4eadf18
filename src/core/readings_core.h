// The latest sampled values and how the bar shows them (portable).
#ifndef QUELTO_CORE_READINGS_CORE_H
#define QUELTO_CORE_READINGS_CORE_H

#include <stddef.h>
#include <stdint.h>

struct Readings {
  uint64_t free_phys = 0;
  uint64_t total_phys = 0;
  char uptime_text[32] = "0";
  uint64_t rx_delta = 0;
  uint64_t tx_delta = 0;
  uint32_t elapsed_ms = 0;
  double cpu_percent = 0.0;
  uint32_t lock_keys = 0;  // 4 CapsLock, 2 NumLock, 1 ScrollLock
  bool low_memory = false;
};

constexpr uint32_t lock_caps = 4;
constexpr uint32_t lock_num = 2;
constexpr uint32_t lock_scroll = 1;

// Counts one refresh call; true on every fourth, which takes a sample (the phase is back at 0).
bool advance_tick_phase(uint32_t* tick_phase);

// "1d 1h 1m", "1h 0m" or "0m", then " 1s" when seconds are wanted.
void format_uptime(char* text, size_t length, uint32_t seconds, bool with_seconds);

bool is_low_memory(uint64_t free_phys, uint64_t total_phys);
// Free memory turns to gigabytes at 2^30 bytes, total memory already at 10^9.
void format_free_memory(char* text, size_t length, uint64_t free_phys);
void format_total_memory(char* text, size_t length, uint64_t total_phys);
// Bytes per millisecond, i.e. kilobytes per second. Receive keeps its decimal below 20000,
// transmit only below 1000. No time elapsed gives 0.0.
void format_rx_rate(char* text, size_t length, uint64_t rx_delta, uint32_t elapsed_ms);
void format_tx_rate(char* text, size_t length, uint64_t tx_delta, uint32_t elapsed_ms);
void format_cpu(char* text, size_t length, double cpu_percent);

uint32_t lock_key_bits(bool caps_on, bool num_on, bool scroll_on);
// "C" or "c" for lock_caps, "N"/"n" for lock_num, "S"/"s" for lock_scroll.
const char* lock_key_letter(uint32_t lock_keys, uint32_t key);

#endif

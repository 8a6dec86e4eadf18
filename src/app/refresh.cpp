// Refresh cycle: a sample of every source on each fourth tick, the lock keys and all field
// texts on every tick.
#include "app/bar.h"
#include "metrics/metrics.h"
#include "settings/settings.h"

Readings readings;
uint32_t tick_phase;

namespace {

// GetKeyState reports a lock key's on/off state in its lowest bit; the mask drops the high bit,
// which only says whether the key is held down.
bool toggled(int key) { return (GetKeyState(key) & 1) != 0; }

}  // namespace

void refresh_tick() {
  if (advance_tick_phase(&tick_phase)) {
    // The text is rebuilt only with a sample, so when a click switches the source, the label
    // changes at once and the value follows at the next sample.
    uint32_t seconds = settings.login_uptime ? seconds_since_login() : seconds_since_boot();
    format_uptime(readings.uptime_text, sizeof readings.uptime_text, seconds,
                  settings.uptime_seconds != 0);
    sample_memory();
    read_interface_counters();
    readings.cpu_percent = sample_cpu_percent();
  }
  // Stored before the letters are set, because painting them reads these bits to pick the lit
  // colour.
  readings.lock_keys = lock_key_bits(toggled(VK_CAPITAL), toggled(VK_NUMLOCK), toggled(VK_SCROLL));
  SetWindowTextA(caps_field, lock_key_letter(readings.lock_keys, lock_caps));
  SetWindowTextA(num_field, lock_key_letter(readings.lock_keys, lock_num));
  SetWindowTextA(scroll_field, lock_key_letter(readings.lock_keys, lock_scroll));
}

void show_readings() {
  // Decided before the free field gets its text, since painting that field reads this flag to
  // choose the alarm colours.
  readings.low_memory = is_low_memory(readings.free_phys, readings.total_phys);
  char text[32];
  format_free_memory(text, sizeof text, readings.free_phys);
  SetWindowTextA(free_field, text);
  format_total_memory(text, sizeof text, readings.total_phys);
  SetWindowTextA(total_field, text);
  SetWindowTextA(uptime_field, readings.uptime_text);
  format_rx_rate(text, sizeof text, readings.rx_delta, readings.elapsed_ms);
  SetWindowTextA(rx_field, text);
  format_tx_rate(text, sizeof text, readings.tx_delta, readings.elapsed_ms);
  SetWindowTextA(tx_field, text);
  format_cpu(text, sizeof text, readings.cpu_percent);
  SetWindowTextA(cpu_field, text);
}

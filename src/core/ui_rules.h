// Decisions of the tray menu and the clickable fields that need no system (portable).
#ifndef QUELTO_CORE_UI_RULES_H
#define QUELTO_CORE_UI_RULES_H

#include <stdint.h>

// Only a button release over the tray icon (or the bar's right-button release, passed on as
// one) opens the popup menu: presses, double clicks and moves do not.
bool opens_popup_menu(uint32_t mouse_message);

// False for the frequent messages that the fields' trace leaves out.
bool field_traces_message(uint32_t message);

enum class FieldAction { none, toggle_lock_key, switch_uptime };

struct FieldClick {
  FieldAction action;
  uint8_t virtual_key;  // for toggle_lock_key
};

// What a left-button release on a bar control does.
FieldClick field_click(int control_id);

// The synthesised lock-key press and release: one scan code for all three keys, the release
// with the key-up bit (KEYEVENTF_EXTENDEDKEY 1, KEYEVENTF_KEYUP 2).
constexpr uint8_t lock_key_scan_code = 0x45;
constexpr uint32_t lock_key_press_flags = 0x1;
constexpr uint32_t lock_key_release_flags = 0x3;

// A flag read from the settings file may hold any number; any non-zero value counts as set, so
// flipping it always lands on 0 or 1.
constexpr uint32_t flipped_flag(uint32_t flag) { return flag ? 0u : 1u; }

#endif

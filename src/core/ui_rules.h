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

// A step that the system can refuse for a while, tried again at later refresh ticks until it
// succeeds: the tray icon's add (a notification area busy at logon times the first add out, and
// a shell that was only slow never announces a new area) and the first application of the
// desktop colour (the bar may start before the shell's desktop exists). Only the first failure
// of a stretch is traced, so a desktop that comes late leaves one line, not one per try.
struct Retry {
  bool pending;
  bool failure_traced;
  uint32_t calls;  // calls of retry_due since the last try
};

// The refresh ticks between two tries of a refused tray add: 8 x 244 ms, about 2 s.
constexpr uint32_t tray_retry_ticks = 8;

// Whether a failure of the coming try is to be traced: only when none of this stretch has been.
bool retry_traces_failure(const Retry* retry);
// The outcome of any try (the first one, one made on the shell's announcement, a retry): done
// ends the retries and the stretch; a failure keeps them going, counted from now.
void retry_tried(Retry* retry, bool done);
// Called at each chance to try again; true at every period-th call while a try is pending.
bool retry_due(Retry* retry, uint32_t period);

// ChangeWindowMessageFilterEx's action that lets a message through to one window.
constexpr uint32_t message_filter_allow = 1;

// A window of a process with higher rights than the shell gets no registered message that the
// shell sends, unless it lets that message through itself; systems before Windows 7 lack the
// call (change_filter null), and have no such filter for one window either.
struct MessageFilterCalls {
  bool (*change_filter)(void* context, uint32_t message, uint32_t action);
};

// Lets `message` (a registered one, 0 when the registration failed) through to the window that
// `context` stands for; false when nothing was let through.
bool allow_message(const MessageFilterCalls* calls, void* context, uint32_t message);

#endif

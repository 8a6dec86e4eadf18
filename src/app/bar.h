// The bar window, its refresh cycle and its clickable fields.
#ifndef QUELTO_APP_BAR_H
#define QUELTO_APP_BAR_H

#include <windows.h>
#include <stdint.h>

extern HWND bar_window;

// Field handles looked up at WM_INITDIALOG.
extern HWND name_field, free_field, total_field, uptime_label, uptime_field, rx_field, tx_field,
    cpu_field, caps_field, num_field, scroll_field;

extern HBRUSH name_brush, field_brush, alarm_brush;

INT_PTR CALLBACK bar_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void toggle_title_bar(HWND window);
void apply_ontop();
void update_uptime_label();

// Refresh cycle. tick_phase is 0 right after a refresh_tick that took a sample.
extern uint32_t tick_phase;
void refresh_tick();
void show_readings();

// Subclass procedure of the key letters and the uptime field.
extern const char field_proc_property[];  // "_QueltoKeys_Original_Proc_"
LRESULT CALLBACK field_click_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif

// Process-wide settings, the settings file, the Options dialog and the colour picker.
#ifndef QUELTO_SETTINGS_SETTINGS_H
#define QUELTO_SETTINGS_SETTINGS_H

#include <windows.h>
#include "core/settings_core.h"

extern Settings settings;
extern char exe_path[259];
extern char ini_path[259];

unsigned record_exe_path();
DWORD load_settings();
// Rewrites the whole file from the current values; callable from any thread.
DWORD save_settings();
// The bar's end (Exit, a close, the end of the session): saves only when the values in effect
// differ from what the file was read with or last given, such as a flag flipped in Options and
// never saved since. Callable from any thread.
DWORD save_changed_settings();
// Ends start-up: from now on every save writes the file, also one that load_settings could not
// read (start-up's own saves leave such a file alone).
void release_start_up_saves();

// Options dialog (modal, no owner) and the system colour chooser.
// One dialog at a time: while one is open, the command brings it to the front.
void show_options();
// A flag changed outside the dialog (the uptime field's click) shows in its box at once.
void show_flags_in_options();
// Shows the chooser at `color`; true and the colour in `chosen` when the user pressed OK, false
// when the chooser was cancelled (black is a colour like any other).
bool pick_color(COLORREF color, COLORREF* chosen);

#endif

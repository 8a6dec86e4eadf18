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

// Options dialog (modal, no owner) and the system colour chooser.
void show_options();
// Returns the chosen colour, or 0 when cancelled (a chosen black reads the same).
COLORREF pick_color(COLORREF color);

#endif

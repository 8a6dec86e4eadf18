// Options dialog and colour picker. (Placeholder.)
#include "settings/settings.h"

void show_options() {}
COLORREF pick_color(COLORREF) { return 0; }

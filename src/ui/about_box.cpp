// About box. (Placeholder.)
#include "ui/ui.h"

int show_about_box(HWND) { return 0; }

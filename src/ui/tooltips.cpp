// Tooltips for a dialog's controls. (Placeholder.)
#include "ui/ui.h"

int add_tooltips(HWND, int, int, int, const TooltipRow*) { return 0; }

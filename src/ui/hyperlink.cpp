// Hyperlink static control. (Placeholder.)
#include "ui/ui.h"

int make_hyperlink(HWND) { return 1; }
int make_hyperlink(HWND dialog, int control_id) { return make_hyperlink(GetDlgItem(dialog, control_id)); }

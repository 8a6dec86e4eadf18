// Desktop icon-label colour. (Placeholder.)
#include "ui/ui.h"

void set_desktop_icon_colors(BYTE) {}

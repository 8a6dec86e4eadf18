// Network Interfaces window. (Placeholder.)
#include "ui/ui.h"

HIMAGELIST state_images;
volatile BYTE iface_thread_running;

void load_state_images() {}
void open_iface_window() {}

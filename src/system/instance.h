// The module instance handle, which every window needs to load its dialog, icon or menu.
#ifndef QUELTO_SYSTEM_INSTANCE_H
#define QUELTO_SYSTEM_INSTANCE_H

#include <windows.h>

// Recorded first thing at start-up, before any window is made.
extern HINSTANCE app_instance;

#endif

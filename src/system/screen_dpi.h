// The screen's DPI, by which the program sizes what it sizes in pixels of its own.
#ifndef QUELTO_SYSTEM_SCREEN_DPI_H
#define QUELTO_SYSTEM_SCREEN_DPI_H

#include <windows.h>

// The DPI of the main display as this process sees it: 96 at 100 %, 144 at 150 %. A process
// keeps the DPI it started with until it ends. 0 when it cannot be read.
UINT screen_dpi();

#endif

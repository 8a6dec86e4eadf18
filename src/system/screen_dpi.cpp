/*
 * Reads the horizontal DPI from a screen device context, released before returning.
 */
#include "system/screen_dpi.h"

UINT screen_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return 0;
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? (UINT)dpi : 0;
}

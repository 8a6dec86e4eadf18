// Debug trace and error text. (Placeholder.)
#include "diag/trace.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>

int debug_print(const char* format, ...) {
  char buffer[3000];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  OutputDebugStringA(buffer);
  return 1;
}

const char* error_text(unsigned long) { return ""; }
const char* last_error_text() { return error_text(GetLastError()); }

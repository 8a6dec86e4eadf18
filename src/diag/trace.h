// The one diagnostic channel: lines to the debugger output.
#ifndef QUELTO_DIAG_TRACE_H
#define QUELTO_DIAG_TRACE_H

#include "core/message_names.h"

// Formats one line (printf-style, into a 3000-byte buffer of this call) and sends it to
// OutputDebugStringA. Adds nothing; returns 1.
int debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text of an error code: a table text or the system's text, line ends stripped. A built text
// lives in this thread's own buffer until the thread's next call.
const char* error_text(unsigned long code);
const char* last_error_text();

#endif

// Names of window messages and common-control notification codes for the trace (portable).
#ifndef QUELTO_CORE_MESSAGE_NAMES_H
#define QUELTO_CORE_MESSAGE_NAMES_H

#include <stdint.h>

// A table name (valid for the life of the program) or a fallback text in a buffer that the
// next fallback overwrites. Negative numbers are notification codes, looked up by magnitude.
const char* message_name(int32_t n);

#endif

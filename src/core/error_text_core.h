// Error-code texts and trace-line formatting (portable).
#ifndef QUELTO_CORE_ERROR_TEXT_CORE_H
#define QUELTO_CORE_ERROR_TEXT_CORE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

constexpr size_t error_text_length = 1024;  // terminating zero included
constexpr size_t trace_line_length = 3000;  // terminating zero included
constexpr uint32_t message_id_not_found = 317;

// Formats into buf, cut to len - 1 characters and always terminated.
int format_trace(char* buf, size_t len, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// A negative code (as signed 32-bit) counts by its magnitude.
uint32_t fold_error_code(uint32_t code);

// The fixed text of a folded code from the IP-status or SNMP table, or null.
const char* table_error_text(uint32_t folded);

// Drops every carriage return and line feed at the end of text.
void strip_line_ends(char* text);

// The system's message lookup as the error text uses it; the shell gives the real one.
struct MessageSource {
  // Nonzero when the lookup succeeded; *text then holds the system's copy, possibly null.
  int (*lookup)(void* context, uint32_t code, char** text);
  // Gives back a copy that lookup delivered.
  void (*release)(void* context, char* text);
  // The calling thread's last error.
  uint32_t (*last_error)(void* context);
  void* context;
};

// The text of code: a table text, or a text built in buffer (error_text_length bytes)
// from the system's message or a fallback, line ends stripped.
const char* build_error_text(uint32_t code, const MessageSource& source, char* buffer);

#endif

// A stand-in for the system's conversion of UTF-16 to the ANSI code page, shared by the unit
// tests and the fuzz target of the settings reader.
#ifndef QUELTO_TESTS_LATIN1_ANSI_H
#define QUELTO_TESTS_LATIN1_ANSI_H

#include <stddef.h>

#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "core/settings_save.h"

// The conversion as a Western code page makes it: a unit below 0x100 as that byte, a surrogate
// pair as one "?", every other unit as "?". A reader that split a pair between two calls would
// give "??" where the whole pair gives "?".
inline size_t latin1_to_ansi(const char16_t* units, size_t count, char* bytes, size_t capacity) {
  size_t length = 0;
  for (size_t i = 0; i < count && length < capacity; ++i) {
    char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
      ++i;
    bytes[length++] = unit < 0x100 ? (char)unit : '?';
  }
  return length;
}

inline const AnsiCalls latin1_calls = {latin1_to_ansi};

#endif

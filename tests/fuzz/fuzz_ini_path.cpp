// Fuzz target: arbitrary executable paths turned into the settings file's path.
//
// The path is at most 258 characters, as the program records it. Forming the new path either
// succeeds with the text up to the last "." followed by ".ini", all within 259 bytes, or fails
// with the code that says why and leaves the destination alone.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/settings_core.h"
#include "core/settings_reader.h"
#include "core/settings_save.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The destination sits between guard bytes; ASan sees writes past a heap block, the guards
  // catch writes past 259 bytes inside this one.
  constexpr size_t capacity = 259;
  constexpr size_t guard = 16;
  char* block = static_cast<char*>(malloc(capacity + 2 * guard));
  memset(block, 0x5A, capacity + 2 * guard);
  char* destination = block + guard;

  char path[capacity];
  size_t length = size < capacity - 1 ? size : capacity - 1;
  memcpy(path, data, length);
  path[length] = 0;
  length = strlen(path);  // up to the first NUL, as a C path ends

  unsigned code = replace_extension(path, ".ini", destination);
  const char* dot = strrchr(path, '.');
  for (size_t i = 0; i < guard; ++i)
    if (block[i] != 0x5A || block[guard + capacity + i] != 0x5A) abort();

  if (length == 0) {
    if (code != 2) abort();
  } else if (!dot) {
    if (code != 11) abort();
  } else if ((size_t)(dot - path) + 4 >= capacity) {
    if (code != 206) abort();
  } else {
    size_t stem = (size_t)(dot - path);
    if (code != 0 || strncmp(destination, path, stem) != 0 || strcmp(destination + stem, ".ini") != 0)
      abort();
  }
  if (code != 0)
    for (size_t i = 0; i < capacity; ++i)
      if (destination[i] != 0x5A) abort();
  free(block);
  return 0;
}

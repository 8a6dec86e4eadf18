#include "core/sized_table.h"

#include <stdlib.h>

uint32_t fetch_sized_table(SizedTableCall call, void* context, void** table) {
  *table = nullptr;
  uint32_t length = 0;
  uint32_t status = call(context, nullptr, &length);
  if (status == 0) return error_invalid_data;
  if (status != error_insufficient_buffer) return status;
  for (uint32_t fetches = 0; fetches < sized_table_fetches; ++fetches) {
    void* buffer = malloc(length ? length : 1);
    if (!buffer) return error_not_enough_memory;
    uint32_t room = length;
    status = call(context, buffer, &length);
    if (status == 0) {
      *table = buffer;
      return 0;
    }
    free(buffer);
    // Only a table that grew needs a larger buffer; the same answer again would loop for nothing.
    if (status != error_insufficient_buffer || length <= room) return status;
  }
  return error_insufficient_buffer;
}

uint32_t fetch_sized_table_into(SizedTableCall call, void* context, void** buffer, uint32_t* capacity) {
  uint32_t length = *capacity;
  uint32_t status = call(context, *buffer, &length);
  for (uint32_t fetches = 0; status == error_insufficient_buffer && length > *capacity; ++fetches) {
    if (fetches == sized_table_fetches) return error_insufficient_buffer;
    void* larger = realloc(*buffer, length);
    if (!larger) return error_not_enough_memory;
    *buffer = larger;
    *capacity = length;
    status = call(context, *buffer, &length);
  }
  if (status == 0 && !*buffer) return error_invalid_data;
  return status;
}

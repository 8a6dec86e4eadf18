// The name tables behind message_name (portable).
#ifndef QUELTO_CORE_MESSAGE_TABLES_H
#define QUELTO_CORE_MESSAGE_TABLES_H

#include <stdint.h>

// The id that ends a table; no message or notification has it.
constexpr int32_t name_table_end = 100000;

struct NameRow {
  int32_t id;
  char name[44];  // zero-terminated, rest zeros
};

// Ascending by id, each ended by a row with id name_table_end.
extern const NameRow message_rows[];
extern const NameRow notification_rows[];

#endif

/*
 * Supplies the column layout and cell texts of the interface rows and flips a row's choice in the
 * list itself. Both toggles find their target by serial and return a pointer into the list, or
 * null.
 */
#include "core/iface_rules.h"

#include <stdio.h>

#include "core/dpi_rules.h"

const IfaceColumn iface_columns[] = {
    {"Sel", 40},
    {"IP Address", 100},
    {"Network Interface", 0},
    {nullptr, 0},
};

int iface_column_width(const IfaceColumn* table, int column, int client_width, uint32_t dpi) {
  if (table[column].width) return scaled_to_dpi(table[column].width, dpi);
  int rest = client_width - scaled_to_dpi(5, dpi);
  // Each width is rounded separately, just as the fixed columns return it, so the sum matches
  // them. At 144 dpi a 600 pixel client leaves 600 - 8 - 60 - 150 = 382 for the third column.
  for (int i = 0; i < column; ++i) rest -= scaled_to_dpi(table[i].width, dpi);
  return rest;
}

void iface_sel_text(const InterfaceEntry* entry, char* text, size_t capacity) {
  snprintf(text, capacity, "%u", (unsigned)entry->display_index);
}

const char* iface_ip_text(const InterfaceEntry* entry, char* buffer) {
  if (entry->ip_text[0]) return entry->ip_text;
  format_ip_text(buffer, entry->address);
  return buffer;
}

InterfaceEntry* toggle_interface_serial(InterfaceList* list, uint32_t serial) {
  InterfaceEntry* entry = list->head;
  while (entry && !(serial && entry->serial == serial)) entry = entry->next;
  if (entry) entry->selected = entry->selected ? 0 : 1;
  return entry;
}

CarriedChoice* toggle_carried_serial(InterfaceList* list, uint32_t serial) {
  for (uint32_t i = 0; serial && i < list->carried_count; ++i) {
    CarriedChoice& carried = list->carried[i];
    if (!iface_carried_row(carried) || carried.serial != serial) continue;
    // A dropped choice stays in the array so that a second click can restore it; carry_over_choice
    // leaves it out.
    carried.dropped = carried.dropped ? 0 : 1;
    return &carried;
  }
  return nullptr;
}

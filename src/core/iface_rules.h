// The Network Interfaces window's rules that need no system (portable): its columns, the texts
// and image of a row, and what a click on a row changes.
#ifndef QUELTO_CORE_IFACE_RULES_H
#define QUELTO_CORE_IFACE_RULES_H

#include <stddef.h>
#include <stdint.h>

#include "core/interfaces_core.h"

struct IfaceColumn {
  const char* text;  // none ends the table
  int width;         // pixels; 0 takes the rest of the client width
};

extern const IfaceColumn iface_columns[];

// Images of bitmap 340 that the rows show.
constexpr int iface_image_unselected = 1;
constexpr int iface_image_selected = 3;

// The width of column `column`: its own, or for a width of 0 the client width minus 5 minus the
// widths of the columns before it. The table's widths and the 5 are pixels at 96 dpi, taken at
// `dpi`, as the header's text grows with it.
int iface_column_width(const IfaceColumn* table, int column, int client_width,
                       uint32_t dpi = 96);

inline int iface_row_image(const InterfaceEntry* entry) {
  return entry->selected ? iface_image_selected : iface_image_unselected;
}

// The "Sel" column's text: the row's number as the `ip_iface` setting stores it, so a user
// editing the settings file can tell which number names which row.
void iface_sel_text(const InterfaceEntry* entry, char* text, size_t capacity);

// The "IP Address" column's text. An entry whose interface could not be read at start-up has
// no text of its own; its address from the address table still tells the user which one it is.
const char* iface_ip_text(const InterfaceEntry* entry, char* buffer /* 16 bytes */);

// A click on a row, or Space on it: flips the entry that the row shows, named by its serial
// (the row's item data), and returns it, or returns none when that entry is no longer in the
// list (the list was rebuilt without it since the rows were filled).
InterfaceEntry* toggle_interface_serial(InterfaceList* list, uint32_t serial);

// A chosen interface that counts without an IPv4 address (a carried choice with its interface
// index) has a row after the entries', which says so, so that the user sees what counts and can
// drop it; a click on that row drops the choice or takes it back.
constexpr const char* iface_no_address_text = "no IPv4 address";
inline bool iface_carried_row(const CarriedChoice& carried) { return carried.if_index != 0; }
inline int iface_carried_image(const CarriedChoice& carried) {
  return carried.dropped ? iface_image_unselected : iface_image_selected;
}
CarriedChoice* toggle_carried_serial(InterfaceList* list, uint32_t serial);

#endif

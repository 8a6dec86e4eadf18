// The IPv4 interface list and the traffic-counter rules (portable).
#ifndef QUELTO_CORE_INTERFACES_CORE_H
#define QUELTO_CORE_INTERFACES_CORE_H

#include <stdint.h>

struct InterfaceEntry {
  InterfaceEntry* next;
  uint32_t address;  // network byte order
  uint32_t if_index;
  uint32_t mask;
  uint32_t broadcast;
  uint32_t reasm_size;
  uint32_t in_octets;
  uint32_t out_octets;
  uint32_t in_errors;
  uint32_t out_errors;
  char description[257];
  char ip_text[16];
  int32_t display_index;
  // Flipped by the Network Interfaces window's thread, read by the main thread: one byte, no lock.
  volatile uint8_t selected;
};

struct InterfaceList {
  InterfaceEntry* head;
  InterfaceEntry* tail;
};

struct Readings;

// One row of the IPv4 address table.
struct AddressRow {
  uint32_t address;
  uint32_t if_index;
  uint32_t mask;
  uint32_t broadcast;
  uint32_t reasm_size;
};

// What the program uses of an interface row.
struct InterfaceRow {
  uint32_t in_octets;
  uint32_t out_octets;
  uint32_t in_errors;
  uint32_t out_errors;
  uint32_t description_length;
  uint8_t description[256];
};

// Reads the row of one interface; false when it cannot be read.
typedef bool (*InterfaceRowReader)(void* context, uint32_t if_index, InterfaceRow* row);

// A zero-filled entry from calloc, filled from the row and appended at the tail; none when out
// of memory.
InterfaceEntry* append_interface(InterfaceList* list, const AddressRow* row);

// Fills the texts and numbers of every entry. Entries whose rows can be read are numbered
// 0, 1, 2, ... in list order; those whose rows cannot be read get no texts and are numbered
// after all of them, also in list order, so every entry has a number of its own.
void complete_interfaces(InterfaceList* list, InterfaceRowReader read_row, void* context);

// "%u.%u.%u.%u" from the address's bytes in memory order.
void format_ip_text(char* text, uint32_t address);
// At most 256 bytes, then a zero byte.
void copy_description(char* description, const uint8_t* bytes, uint32_t length);

// First entry in list order with that number, or none.
InterfaceEntry* find_interface(const InterfaceList* list, int32_t display_index);

// Counter state between readings. The set of interfaces counted by the latest reading is kept
// sorted and without repeats in storage of this state.
struct CounterState {
  uint32_t last_tick;
  uint32_t prev_rx_sum;
  uint32_t prev_tx_sum;
  uint32_t* counted;
  uint32_t counted_count;
  uint32_t* scratch;
  uint32_t capacity;
};

// One counter reading: sums the octet counters of the selected entries (each interface once,
// however many of its addresses are selected) and stores the deltas and the milliseconds since
// the previous reading. A delta is 0 when the previous sum was 0, when the sum went down, and
// when the set of counted interfaces differs from the previous reading's.
void read_counters(InterfaceList* list, CounterState* state, InterfaceRowReader read_row,
                   void* context, uint32_t tick_now, Readings* readings);

#endif

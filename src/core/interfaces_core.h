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

#endif

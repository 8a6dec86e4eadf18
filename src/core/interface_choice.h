// Which interfaces the user chose, as the choice outlives the machine's changes (portable): read
// from the settings file and applied to the list of this moment, and carried over to each list
// rebuilt from a changed address table. The numbers of the list follow the sorted address
// table, so they move when an interface comes or goes; an interface is named by its
// description, which stays with the adapter on Windows (equal adapters are numbered "#2",
// "#3" there) and is the interface's own name under Wine, while its interface index and GUID
// may change when it is replugged or enabled again.
#ifndef QUELTO_CORE_INTERFACE_CHOICE_H
#define QUELTO_CORE_INTERFACE_CHOICE_H

#include <stddef.h>
#include <stdint.h>

#include "core/interfaces_core.h"

// A line of 127 characters holds at most 64 items ("0,0,...").
constexpr uint32_t stored_choices_capacity = 64;

// The settings file's selection as read: the items of the `ip_iface` line (numbers) and of the
// `ip_iface_id` line (identities) pair up by their place.
struct StoredChoice {
  int32_t number;  // -1: an item without digits, or no number at this place
  char identity[interface_identity_capacity];  // empty: none, the number alone names it
};

struct StoredSelection {
  StoredChoice items[stored_choices_capacity];
  uint32_t number_count;    // items of the latest ip_iface line
  uint32_t identity_count;  // items of the latest ip_iface_id line
  bool numbers_read;
  bool identities_read;
  // The identity line as it streams in, over as many pieces as it takes.
  uint32_t identity_length;  // of the item being read
  uint8_t escape_length;     // characters of a "%XX" read so far, the "%" included
  char escape[3];
  bool identity_comment;  // a "#" ended the line's value
};

void stored_selection_init(StoredSelection& stored);

// The selection the file names, on a list without one: for each item, the entry with its number
// and identity, else every entry with its identity, else (no identity) the first entry with its
// number; what names no entry is carried.
void apply_stored_selection(const StoredSelection& stored, InterfaceList& list);

// A rebuilt list takes over the choice of the previous one. An entry of the same interface and
// address keeps its flag and serial; a chosen interface with no such entry chosen has all its
// entries chosen (a new address, a new interface index); one that is gone is carried, and so
// is a chosen entry without a description (its interface could not be read) that is gone. A
// carried number without identity selects the entry that now has it. `rebuilt` comes with no
// entry selected and nothing carried; its new entries get serials after the previous list's.
void carry_over_choice(const InterfaceList& previous, InterfaceList& rebuilt);

// Keeps a choice that names no entry, once: by identity when it has one, else by number. One
// without a number (an identity that a hand-edited file gave none) has no place in the file and
// is dropped, and so is one past the capacity.
void carry_choice(InterfaceList& list, int32_t number, const char* identity);

#endif

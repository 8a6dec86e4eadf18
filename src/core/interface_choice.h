// Which interfaces the user chose, as the choice outlives the machine's changes (portable): read
// from the settings file and applied to the list of this moment, and carried over to each list
// rebuilt from a changed address table. The numbers of the list follow the sorted address
// table, so they move when an interface comes or goes; a chosen interface is named by its keys
// (interfaces_core.h): its GUID first, which Windows keeps with the adapter, then its alias and
// its description, each only where exactly one interface has it.
#ifndef QUELTO_CORE_INTERFACE_CHOICE_H
#define QUELTO_CORE_INTERFACE_CHOICE_H

#include <stddef.h>
#include <stdint.h>

#include "core/interfaces_core.h"

// A line of 127 characters holds at most 64 items ("0,0,...").
constexpr uint32_t stored_choices_capacity = 64;

// The settings file's selection as read: the items of the `ip_iface` line (numbers) and of the
// `ip_iface_id` line pair up by their place. That line holds a plain item for each number (a
// description in the ANSI code page, as the form before keys wrote it, or nothing) and, in the
// form with keys, a keyed item for each number after them.
struct StoredChoice {
  int32_t number;  // -1: an item without digits, or no number at this place
  char legacy[interface_identity_capacity];  // the plain item: empty for none
  InterfaceKeys keys;                         // the keyed item: all empty for none
};

struct StoredSelection {
  StoredChoice items[stored_choices_capacity];
  uint32_t number_count;  // items of the latest ip_iface line
  uint32_t plain_count;   // plain items of the latest ip_iface_id line
  uint32_t keyed_count;   // keyed items of that line
  bool numbers_read;
  bool identities_read;
  // The identity line as it streams in, over as many pieces as it takes.
  uint8_t field;             // of the item being read: see settings_core.cpp
  uint32_t field_length;     // bytes of that field so far
  bool item_started;         // a character of the item was read
  uint8_t escape_length;     // characters of a "%XX" read so far, the "%" included
  char escape[3];
  bool identity_comment;  // a "#" ended the line's value
};

void stored_selection_init(StoredSelection& stored);

// Where stored keys name an interface of the list: the interface of that GUID; else the one
// interface of that alias; else the one of that description; else, for a description in the
// ANSI code page alone (`legacy`), the one interface whose entries have it. Returns the
// interface index, or 0 for none; `info`, when given, receives its row (none for an interface
// found by an entry without one).
uint32_t find_stored_interface(const InterfaceList& list, const InterfaceKeys& keys, const char* legacy,
                               const InterfaceInfo** info = nullptr);

// The selection the file names, on a list without one. For each number with keys: the entry
// with that number if it is of the interface the keys find, else every entry of that interface;
// an interface found without an entry (no IPv4 address) is carried and counts; one not found is
// carried. A number alone selects the entry with its number, or is carried. An item without a
// number chooses nothing.
void apply_stored_selection(const StoredSelection& stored, InterfaceList& list);

// A rebuilt list takes over the choice of the previous one. An entry of the same interface and
// address keeps its flag and serial; a chosen interface with no such entry chosen has all its
// entries chosen (a new address, a new interface index); one that is there without entries
// counts as a carried choice, and one that is gone is carried. A chosen entry without keys (its
// interface could not be read) that is gone is carried by its number. A carried number alone
// selects the entry that now has it, unless that entry's interface was listed when the number
// was carried. `rebuilt` comes with no entry selected and nothing carried, its interfaces linked;
// its new entries get serials after the previous list's.
void carry_over_choice(const InterfaceList& previous, InterfaceList& rebuilt);

// Keeps a choice that names no entry, once: by its keys or description when it has them, else
// by number. One without a number (an identity that a hand-edited file gave none) has no place
// in the file and is dropped, and so is one past the capacity. Returns it, or none.
CarriedChoice* carry_choice(InterfaceList& list, int32_t number, const InterfaceKeys* keys, const char* legacy);

#endif

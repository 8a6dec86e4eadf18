// The choice of interfaces: read from the settings file, applied to a list, carried over to a
// rebuilt one.
#include "core/interface_choice.h"

#include <string.h>

void stored_selection_init(StoredSelection& stored) {
  for (StoredChoice& item : stored.items) {
    item.number = -1;
    item.identity[0] = 0;
  }
  stored.number_count = 0;
  stored.identity_count = 0;
  stored.numbers_read = false;
  stored.identities_read = false;
  stored.identity_length = 0;
  stored.escape_length = 0;
  stored.identity_comment = false;
}

void carry_choice(InterfaceList& list, int32_t number, const char* identity) {
  // Without a number it would have no item in the file's list of numbers, and so no place.
  if (number < 0) return;
  for (uint32_t i = 0; i < list.carried_count; ++i) {
    const CarriedChoice& carried = list.carried[i];
    if (identity[0] ? strcmp(carried.identity, identity) == 0
                    : !carried.identity[0] && carried.number == number)
      return;
  }
  if (list.carried_count >= carried_numbers_capacity) return;
  CarriedChoice& carried = list.carried[list.carried_count++];
  carried.number = number;
  strncpy(carried.identity, identity, sizeof carried.identity - 1);
  carried.identity[sizeof carried.identity - 1] = 0;
}

namespace {

bool has_identity(const InterfaceEntry* entry, const char* identity) {
  return identity[0] && strcmp(entry->description, identity) == 0;
}

// Selects every entry of the interface; false when it has none.
bool select_interface(InterfaceList& list, const char* identity) {
  bool found = false;
  for (InterfaceEntry* entry = list.head; entry; entry = entry->next) {
    if (!has_identity(entry, identity)) continue;
    entry->selected = 1;
    found = true;
  }
  return found;
}

bool interface_chosen(const InterfaceList& list, const char* identity) {
  for (const InterfaceEntry* entry = list.head; entry; entry = entry->next)
    if (entry->selected && has_identity(entry, identity)) return true;
  return false;
}

// The same interface with the same address. Entries without a description (their interface
// could not be read) are told apart by their interface index instead.
const InterfaceEntry* same_entry(const InterfaceList& list, const InterfaceEntry* wanted) {
  for (const InterfaceEntry* entry = list.head; entry; entry = entry->next) {
    if (entry->address != wanted->address || strcmp(entry->description, wanted->description) != 0)
      continue;
    if (!wanted->description[0] && entry->if_index != wanted->if_index) continue;
    return entry;
  }
  return nullptr;
}

// A chosen interface of the previous list: chosen in the rebuilt one too when any of its
// entries is there, else carried. Taking the same one again changes nothing.
void take_chosen_interface(InterfaceList& rebuilt, int32_t number, const char* identity) {
  if (interface_chosen(rebuilt, identity)) return;
  if (!select_interface(rebuilt, identity)) carry_choice(rebuilt, number, identity);
}

}  // namespace

void apply_stored_selection(const StoredSelection& stored, InterfaceList& list) {
  for (InterfaceEntry* entry = list.head; entry; entry = entry->next) entry->selected = 0;
  list.carried_count = 0;
  uint32_t identities = stored.identities_read ? stored.identity_count : 0;
  uint32_t count = stored.number_count > identities ? stored.number_count : identities;
  if (count > stored_choices_capacity) count = stored_choices_capacity;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t number = i < stored.number_count ? stored.items[i].number : -1;
    const char* identity = i < identities ? stored.items[i].identity : "";
    if (identity[0]) {
      // The number tells which address of the interface was chosen, while it still names one.
      InterfaceEntry* exact = list.head;
      while (exact && !(exact->display_index == number && has_identity(exact, identity))) exact = exact->next;
      if (exact)
        exact->selected = 1;
      else if (!select_interface(list, identity))
        carry_choice(list, number, identity);
    } else if (number >= 0) {
      if (InterfaceEntry* entry = find_interface(&list, number))
        entry->selected = 1;
      else
        carry_choice(list, number, "");
    }
  }
}

void carry_over_choice(const InterfaceList& previous, InterfaceList& rebuilt) {
  rebuilt.carried_count = 0;
  rebuilt.last_serial = previous.last_serial;
  for (InterfaceEntry* entry = rebuilt.head; entry; entry = entry->next) {
    if (const InterfaceEntry* same = same_entry(previous, entry)) {
      entry->selected = same->selected;
      entry->serial = same->serial;
    } else {
      entry->selected = 0;
      entry->serial = ++rebuilt.last_serial;
    }
  }
  // The interfaces chosen, in the order the file keeps them: the selected entries, then the
  // carried ones.
  for (const InterfaceEntry* entry = previous.head; entry; entry = entry->next) {
    if (!entry->selected) continue;
    if (entry->description[0])
      take_chosen_interface(rebuilt, entry->display_index, entry->description);
    else if (!same_entry(rebuilt, entry))
      carry_choice(rebuilt, entry->display_index, "");
  }
  for (uint32_t i = 0; i < previous.carried_count; ++i) {
    const CarriedChoice& carried = previous.carried[i];
    if (carried.identity[0]) {
      take_chosen_interface(rebuilt, carried.number, carried.identity);
    } else if (InterfaceEntry* entry = find_interface(&rebuilt, carried.number)) {
      entry->selected = 1;
    } else {
      carry_choice(rebuilt, carried.number, "");
    }
  }
}

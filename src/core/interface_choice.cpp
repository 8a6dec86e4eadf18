// The choice of interfaces: read from the settings file, applied to a list, carried over to a
// rebuilt one.
#include "core/interface_choice.h"

#include <stdlib.h>
#include <string.h>

void stored_selection_init(StoredSelection& stored) {
  memset(&stored, 0, sizeof stored);
  for (StoredChoice& item : stored.items) item.number = -1;
}

namespace {

const InterfaceKeys no_keys = {};

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// GUIDs as text, whatever the case of their digits (a hand-edited file may write them small).
bool same_guid(const char* a, const char* b) {
  if (!a[0] || !b[0]) return false;
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  return *a == *b;
}

// Two sets of keys name one interface: by GUID where either has one, else by both texts.
bool same_interface_keys(const InterfaceKeys& a, const InterfaceKeys& b) {
  if (a.guid[0] || b.guid[0]) return same_guid(a.guid, b.guid);
  return strcmp(a.alias, b.alias) == 0 && strcmp(a.description, b.description) == 0;
}

bool same_choice(const CarriedChoice& carried, int32_t number, const InterfaceKeys& keys, const char* legacy) {
  bool keyed = has_keys(keys);
  if (keyed || has_keys(carried.keys)) return keyed && has_keys(carried.keys) && same_interface_keys(keys, carried.keys);
  if (legacy[0] || carried.legacy[0]) return strcmp(legacy, carried.legacy) == 0;
  return carried.number == number;
}

// The one interface of the table whose text `field` is `text`; none when none or several have it.
const InterfaceInfo* unique_info(const InterfaceList& list, const char* text,
                                 const char* (*field)(const InterfaceInfo&)) {
  if (!text[0]) return nullptr;
  const InterfaceInfo* found = nullptr;
  for (uint32_t i = 0; i < list.interface_count; ++i) {
    if (strcmp(field(list.interfaces[i]), text) != 0) continue;
    if (found) return nullptr;
    found = &list.interfaces[i];
  }
  return found;
}

const char* alias_of(const InterfaceInfo& info) { return info.keys.alias; }
const char* description_of(const InterfaceInfo& info) { return info.keys.description; }

// Selects every entry of the interface; false when it has none.
bool select_entries(InterfaceList& list, uint32_t if_index) {
  bool found = false;
  for (InterfaceEntry* entry = list.head; entry; entry = entry->next) {
    if (entry->if_index != if_index) continue;
    entry->selected = 1;
    found = true;
  }
  return found;
}

// Whether a choice of the list already takes the interface.
bool interface_chosen(const InterfaceList& list, uint32_t if_index) {
  for (const InterfaceEntry* entry = list.head; entry; entry = entry->next)
    if (entry->selected && entry->if_index == if_index) return true;
  for (uint32_t i = 0; i < list.carried_count; ++i)
    if (list.carried[i].if_index == if_index) return true;
  return false;
}

bool listed_before(const InterfaceList& list, uint64_t mark) {
  for (uint32_t i = 0; i < list.listed_count; ++i)
    if (list.listed[i] == mark) return true;
  return false;
}

// Remembers the interfaces of `from`'s entries as listed when a number alone was carried.
void remember_listed(InterfaceList& list, const InterfaceList& from) {
  for (const InterfaceEntry* entry = from.head; entry; entry = entry->next) {
    uint64_t mark = interface_mark(entry);
    if (listed_before(list, mark)) continue;
    uint64_t* grown = (uint64_t*)realloc(list.listed, (list.listed_count + 1) * sizeof *grown);
    // Without room the number could pick an interface that was there: it is not carried.
    if (!grown) return;
    list.listed = grown;
    list.listed[list.listed_count++] = mark;
  }
}

bool number_alone(const CarriedChoice& carried) { return !has_keys(carried.keys) && !carried.legacy[0]; }

// A number that names no entry, for an interface that is not listed now: it may choose only an
// interface that comes after this moment.
void carry_number(InterfaceList& list, int32_t number, const InterfaceList& listed_now) {
  uint32_t before = list.carried_count;
  if (!carry_choice(list, number, &no_keys, "")) return;
  if (list.carried_count > before) remember_listed(list, listed_now);
}

// A chosen interface that is there without an entry: carried, and counted.
void carry_present(InterfaceList& list, int32_t number, const InterfaceInfo* info, uint32_t if_index,
                   uint32_t serial) {
  CarriedChoice* carried = carry_choice(list, number, info ? &info->keys : &no_keys, "");
  if (!carried) return;
  carried->if_index = if_index;
  carried->serial = serial ? serial : ++list.last_serial;
}

// The same interface with the same address. Entries without keys (their interface could not be
// read) are told apart by their description and interface index instead.
const InterfaceEntry* same_entry(const InterfaceList& list, const InterfaceEntry* wanted) {
  for (const InterfaceEntry* entry = list.head; entry; entry = entry->next) {
    if (entry->address != wanted->address) continue;
    if (entry->info || wanted->info) {
      if (entry->info && wanted->info && same_interface_keys(entry->info->keys, wanted->info->keys)) return entry;
    } else if (strcmp(entry->description, wanted->description) == 0 && entry->if_index == wanted->if_index) {
      return entry;
    }
  }
  return nullptr;
}

// A chosen interface of the previous list: its entries chosen in the rebuilt one, else carried
// and counted while it is there without one, else carried. Taking the same one again changes
// nothing.
void take_chosen_interface(InterfaceList& rebuilt, int32_t number, const InterfaceKeys& keys, const char* legacy,
                           uint32_t serial) {
  const InterfaceInfo* info = nullptr;
  uint32_t if_index = find_stored_interface(rebuilt, keys, legacy, &info);
  if (!if_index) {
    carry_choice(rebuilt, number, &keys, legacy);
  } else if (!interface_chosen(rebuilt, if_index) && !select_entries(rebuilt, if_index)) {
    carry_present(rebuilt, number, info, if_index, serial);
  }
}

}  // namespace

CarriedChoice* carry_choice(InterfaceList& list, int32_t number, const InterfaceKeys* keys, const char* legacy) {
  // Without a number it would have no item in the file's list of numbers, and so no place.
  if (number < 0) return nullptr;
  if (!keys) keys = &no_keys;
  if (!legacy) legacy = "";
  for (uint32_t i = 0; i < list.carried_count; ++i)
    if (same_choice(list.carried[i], number, *keys, legacy)) return &list.carried[i];
  if (list.carried_count >= carried_numbers_capacity) return nullptr;
  CarriedChoice& carried = list.carried[list.carried_count++];
  memset(&carried, 0, sizeof carried);
  carried.number = number;
  carried.keys = *keys;
  strncpy(carried.legacy, legacy, sizeof carried.legacy - 1);
  return &carried;
}

uint32_t find_stored_interface(const InterfaceList& list, const InterfaceKeys& keys, const char* legacy,
                               const InterfaceInfo** info) {
  const InterfaceInfo* found = nullptr;
  if (keys.guid[0])
    for (uint32_t i = 0; i < list.interface_count && !found; ++i)
      if (same_guid(list.interfaces[i].keys.guid, keys.guid)) found = &list.interfaces[i];
  if (!found) found = unique_info(list, keys.alias, alias_of);
  if (!found) found = unique_info(list, keys.description, description_of);
  if (found) {
    if (info) *info = found;
    return found->if_index;
  }
  // A description of the form before keys: in the ANSI code page, as the entries have it.
  if (!legacy || !legacy[0]) return 0;
  const InterfaceEntry* match = nullptr;
  for (const InterfaceEntry* entry = list.head; entry; entry = entry->next) {
    if (strcmp(entry->description, legacy) != 0) continue;
    if (match && match->if_index != entry->if_index) return 0;
    match = entry;
  }
  if (!match) return 0;
  if (info) *info = match->info;
  return match->if_index;
}

void apply_stored_selection(const StoredSelection& stored, InterfaceList& list) {
  for (InterfaceEntry* entry = list.head; entry; entry = entry->next) entry->selected = 0;
  list.carried_count = 0;
  free(list.listed);
  list.listed = nullptr;
  list.listed_count = 0;
  uint32_t count = stored.number_count < stored_choices_capacity ? stored.number_count : stored_choices_capacity;
  uint32_t plain = stored.identities_read ? stored.plain_count : 0;
  uint32_t keyed = stored.identities_read ? stored.keyed_count : 0;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t number = stored.items[i].number;
    if (number < 0) continue;
    const InterfaceKeys& keys = i < keyed ? stored.items[i].keys : no_keys;
    // A plain item beside keys is for the readers of the form before keys alone.
    const char* legacy = i < plain && !has_keys(keys) ? stored.items[i].legacy : "";
    if (!has_keys(keys) && !legacy[0]) {
      if (InterfaceEntry* entry = find_interface(&list, number))
        entry->selected = 1;
      else
        carry_number(list, number, list);
      continue;
    }
    // The number tells which address of the interface was chosen, while it still names one; a
    // description of the form before keys that the entry of its number has names that entry,
    // even where another interface has it too.
    InterfaceEntry* exact = find_interface(&list, number);
    if (exact && !has_keys(keys) && strcmp(exact->description, legacy) == 0) {
      exact->selected = 1;
      continue;
    }
    const InterfaceInfo* info = nullptr;
    uint32_t if_index = find_stored_interface(list, keys, legacy, &info);
    if (!if_index) {
      carry_choice(list, number, &keys, legacy);
      continue;
    }
    if (exact && exact->if_index == if_index)
      exact->selected = 1;
    else if (!select_entries(list, if_index) && !interface_chosen(list, if_index))
      carry_present(list, number, info, if_index, 0);
  }
}

void carry_over_choice(const InterfaceList& previous, InterfaceList& rebuilt) {
  rebuilt.carried_count = 0;
  rebuilt.last_serial = previous.last_serial;
  free(rebuilt.listed);
  rebuilt.listed = nullptr;
  rebuilt.listed_count = 0;
  if (previous.listed_count) {
    rebuilt.listed = (uint64_t*)malloc(previous.listed_count * sizeof *rebuilt.listed);
    if (rebuilt.listed) {
      memcpy(rebuilt.listed, previous.listed, previous.listed_count * sizeof *rebuilt.listed);
      rebuilt.listed_count = previous.listed_count;
    }
  }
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
    if (entry->info && has_keys(entry->info->keys))
      take_chosen_interface(rebuilt, entry->display_index, entry->info->keys, "", 0);
    else if (entry->description[0])
      take_chosen_interface(rebuilt, entry->display_index, no_keys, entry->description, 0);
    else if (!same_entry(rebuilt, entry))
      carry_number(rebuilt, entry->display_index, previous);
  }
  for (uint32_t i = 0; i < previous.carried_count; ++i) {
    const CarriedChoice& carried = previous.carried[i];
    if (carried.dropped) continue;
    if (!number_alone(carried)) {
      take_chosen_interface(rebuilt, carried.number, carried.keys, carried.legacy, carried.serial);
      continue;
    }
    // Only an interface that was not listed when the number was carried may be the one it
    // named: an old file's Wi-Fi that connects after logon, never an interface that sorts first
    // and moves every number by one.
    InterfaceEntry* entry = find_interface(&rebuilt, carried.number);
    if (entry && !listed_before(previous, interface_mark(entry)))
      entry->selected = 1;
    else
      carry_choice(rebuilt, carried.number, &no_keys, "");
  }
  bool numbers_carried = false;
  for (uint32_t i = 0; i < rebuilt.carried_count; ++i)
    if (number_alone(rebuilt.carried[i])) numbers_carried = true;
  if (!numbers_carried) {
    free(rebuilt.listed);
    rebuilt.listed = nullptr;
    rebuilt.listed_count = 0;
  }
}

/*
 * Builds the list of IPv4 entries, names and compares interfaces across rebuilds, and turns raw
 * counter rows into deltas between readings. Entries are appended in table order, then numbered
 * and given pointers into the list's own interface table, so those pointers last no longer than
 * that table. Marks and prints are running hashes that stand in for whole keys or rows. A counter
 * reading walks the selected entries and the carried choices that count, and compares its sums and
 * its set of interfaces with those that CounterState kept from the reading before.
 */
#include "core/interfaces_core.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/readings_core.h"

InterfaceEntry* append_interface(InterfaceList* list, const AddressRow* row) {
  InterfaceEntry* entry = (InterfaceEntry*)calloc(1, sizeof(InterfaceEntry));
  if (!entry) return nullptr;
  entry->address = row->address;
  entry->if_index = row->if_index;
  entry->mask = row->mask;
  entry->broadcast = row->broadcast;
  entry->reasm_size = row->reasm_size;
  // A null tail is the sign of an empty list, so head and tail must always be cleared together.
  if (list->tail)
    list->tail->next = entry;
  else
    list->head = entry;
  list->tail = entry;
  return entry;
}

// Needs the list's interface table in place and must run again when that table is replaced, since
// each entry keeps a pointer into it. The old pointer is cleared first, and the inner loop stops
// at the first row with the index.
void link_interface_infos(InterfaceList* list) {
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next) {
    entry->info = nullptr;
    for (uint32_t i = 0; i < list->interface_count && !entry->info; ++i)
      if (list->interfaces[i].if_index == entry->if_index) entry->info = &list->interfaces[i];
  }
}

void format_guid_text(uint32_t data1, uint16_t data2, uint16_t data3, const uint8_t data4[8], char* text) {
  snprintf(text, interface_guid_capacity, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)data1,
           (unsigned)data2, (unsigned)data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
           data4[7]);
}

void guid_of_device_name(const char16_t* name, char* text) {
  text[0] = 0;
  const char16_t* open = name;
  while (*open && *open != u'{') ++open;
  if (!*open) return;
  constexpr size_t length = interface_guid_capacity - 1;
  for (size_t i = 0; i < length; ++i) {
    char16_t c = open[i];
    bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    // Position 0 must be an opening brace, 37 a closing one, 9, 14, 19 and 24 dashes, and the rest
    // hex digits. A name that ends early fails here at its zero character, which fits no position,
    // so nothing past its end is read. A mismatch also empties the text written so far.
    if (i == 0 ? c != u'{' : i == length - 1 ? c != u'}' : dash ? c != u'-' : !hex) {
      text[0] = 0;
      return;
    }
    text[i] = (char)(c >= u'a' && c <= u'f' ? c - u'a' + u'A' : c);
  }
  text[length] = 0;
}

size_t utf8_fitting_length(const char* text, size_t length, size_t capacity) {
  if (!capacity) return 0;
  if (length <= capacity - 1) return length;
  // A byte of the form 10xxxxxx at the cut means that the cut falls inside a character, so it
  // moves back to that character's first byte, which is left out too. With the bytes 61 C3 A9 and
  // a capacity of 3, the cut goes from 2 to 1 and only the "a" is kept.
  size_t cut = capacity - 1;
  while (cut && ((unsigned char)text[cut] & 0xC0) == 0x80) --cut;
  return cut;
}

bool table_costs_less(uint32_t chosen, uint32_t interfaces, uint64_t row_cost, uint64_t table_cost) {
  if (!interfaces) interfaces = 1;
  // With 100 interfaces, a row cost of 5 and no table cost, the whole table is estimated at 5 *
  // 100 / 4 = 125: 24 chosen rows cost 120 and are read singly, 25 reach 125 and the table is
  // taken, as it is on every tie.
  uint64_t per_row = row_cost ? row_cost : table_cost * 4 / interfaces;
  uint64_t whole = table_cost ? table_cost : row_cost * interfaces / 4;
  // Reached when neither cost was measured, and also when an estimate rounds down to 0, as a table
  // cost of 10 over 100 interfaces does (40 / 100).
  if (!per_row || !whole) return (uint64_t)chosen * 4 >= interfaces;
  return (uint64_t)chosen * per_row >= whole;
}

void format_ip_text(char* text, uint32_t address) {
  uint8_t bytes[4];
  memcpy(bytes, &address, 4);
  snprintf(text, 16, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void copy_description(char* description, const uint8_t* bytes, uint32_t length) {
  if (length > 256) length = 256;
  memcpy(description, bytes, length);
  description[length] = 0;
}

// Two passes, because the unreadable entries can be numbered only once the readable ones are
// counted; -1 marks them in between. Three entries of which the second cannot be read get 0, 2 and
// 1.
void complete_interfaces(InterfaceList* list, InterfaceRowReader read_row, void* context) {
  int32_t number = 0;
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next) {
    InterfaceRow row;
    if (read_row(context, entry->if_index, &row)) {
      format_ip_text(entry->ip_text, entry->address);
      copy_description(entry->description, row.description, row.description_length);
      entry->display_index = number++;
    } else {
      entry->display_index = -1;
    }
  }
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next)
    if (entry->display_index < 0) entry->display_index = number++;
}

InterfaceEntry* find_interface(const InterfaceList* list, int32_t display_index) {
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next)
    if (entry->display_index == display_index) return entry;
  return nullptr;
}

bool address_rows_differ(const InterfaceList* list, const AddressRow* rows, uint32_t count) {
  const InterfaceEntry* entry = list->head;
  for (uint32_t i = 0; i < count; ++i, entry = entry->next) {
    if (!entry) return true;
    if (entry->address != rows[i].address || entry->if_index != rows[i].if_index) return true;
  }
  // An entry left over here means that the table now has fewer rows than the list has entries.
  return entry != nullptr;
}

void free_interface_entries(InterfaceEntry* head) {
  while (head) {
    InterfaceEntry* next = head->next;
    free(head);
    head = next;
  }
}

// The carried choices and the last serial are not touched. Pointers to rows of the interface
// table, such as an entry's info, are invalid afterwards.
void release_interface_list(InterfaceList* list) {
  free_interface_entries(list->head);
  free(list->interfaces);
  free(list->listed);
  list->head = list->tail = nullptr;
  list->interfaces = nullptr;
  list->interface_count = 0;
  list->listed = nullptr;
  list->listed_count = 0;
}

bool has_keys(const InterfaceKeys& keys) { return keys.guid[0] || keys.alias[0] || keys.description[0]; }

namespace {

// One FNV-1a step for each byte, then one for 0xFF as an end mark. That byte never occurs in
// UTF-8, so "ab" followed by "c" feeds other bytes than "a" followed by "bc".
uint64_t add_to_mark(uint64_t mark, const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; ++p) mark = (mark ^ *p) * 1099511628211ull;
  return (mark ^ 0xFF) * 1099511628211ull;
}

}  // namespace

// The leading word keeps the three kinds of name apart, so that an interface index is not hashed
// like an alias made of the same digits. Interfaces without a GUID that share both alias and
// description share a mark.
uint64_t interface_mark(const InterfaceEntry* entry) {
  uint64_t mark = 14695981039346656037ull;
  const InterfaceInfo* info = entry->info;
  if (info && info->keys.guid[0]) return add_to_mark(add_to_mark(mark, "guid"), info->keys.guid);
  if (info && has_keys(info->keys))
    return add_to_mark(add_to_mark(add_to_mark(mark, "texts"), info->keys.alias), info->keys.description);
  char index[16];
  snprintf(index, sizeof index, "%u", (unsigned)entry->if_index);
  return add_to_mark(add_to_mark(mark, "index"), index);
}

bool address_watch_due(AddressWatch* watch, bool signalled, AddressWatchMode mode) {
  uint32_t interval = watch->interval ? watch->interval : address_look_samples;
  if (mode == AddressWatchMode::slow && interval < address_look_samples_slow) interval = address_look_samples_slow;
  // The order of the tests matters: a signal or the mode none skips the increment, so samples are
  // counted only while looks are made on a schedule. With an interval of 3, the third call is due.
  if (!signalled && (mode == AddressWatchMode::none || ++watch->samples < interval)) return false;
  watch->samples = 0;
  return true;
}

void address_look_took(AddressWatch* watch, uint32_t milliseconds) {
  // Rounded up to whole samples: a look of 200 ms gives (4000 + 975) / 976 = 5 samples, while one
  // of 10 ms gives 1 and is raised to the minimum of 3.
  uint64_t spread = ((uint64_t)milliseconds * address_look_share + sample_period_ms - 1) / sample_period_ms;
  watch->interval = spread < address_look_samples        ? address_look_samples
                    : spread > address_look_samples_most ? address_look_samples_most
                                                         : (uint32_t)spread;
}

uint32_t add_to_interface_print(uint32_t print, uint32_t if_index, uint32_t oper_status) {
  const uint32_t words[] = {if_index, oper_status};
  // The bytes are taken by shifts, lowest first, so the print does not depend on the machine's
  // byte order. It does depend on the order in which rows are added.
  for (uint32_t word : words)
    for (int byte = 0; byte < 4; ++byte) print = (print ^ ((word >> (8 * byte)) & 0xFF)) * 16777619u;
  return print;
}

namespace {

// Inserts into a sorted set; false when it was there already.
bool add_to_set(uint32_t* set, uint32_t* count, uint32_t value) {
  // The caller must have room for one more value, which reserve_sets provides.
  uint32_t at = 0;
  while (at < *count && set[at] < value) ++at;
  if (at < *count && set[at] == value) return false;
  memmove(set + at + 1, set + at, (*count - at) * sizeof *set);
  set[at] = value;
  ++*count;
  return true;
}

// Room for one if_index per entry: it grows when a rebuilt list has more entries than any before.
bool reserve_sets(CounterState* state, const InterfaceList* list) {
  // An upper bound, since several entries may share an interface. With nothing to hold, the
  // function returns before realloc could be asked for 0 bytes.
  uint32_t entries = list->carried_count;
  for (const InterfaceEntry* entry = list->head; entry; entry = entry->next) ++entries;
  if (entries <= state->capacity) return true;
  uint32_t* counted = (uint32_t*)realloc(state->counted, entries * sizeof *counted);
  if (!counted) return false;
  state->counted = counted;
  // Each pointer is stored as soon as its block has grown, since realloc frees the old one. The
  // capacity rises only after both have, so a failure here leaves a valid state and the next
  // reading tries again.
  uint32_t* scratch = (uint32_t*)realloc(state->scratch, entries * sizeof *scratch);
  if (!scratch) return false;
  state->scratch = scratch;
  state->capacity = entries;
  return true;
}

uint64_t delta(uint64_t previous, uint64_t sum, bool same_set) {
  // A sum below the previous one would wrap to a huge number when subtracted, so it gives 0. A
  // previous sum of 0 means that there is nothing to measure from.
  return previous != 0 && previous <= sum && same_set ? sum - previous : 0;
}

int compare_rows(const void* a, const void* b) {
  uint32_t left = static_cast<const CounterRow*>(a)->if_index;
  uint32_t right = static_cast<const CounterRow*>(b)->if_index;
  // Compared rather than subtracted, since the difference of two unsigned 32-bit indexes may not
  // fit an int.
  return left < right ? -1 : left > right ? 1 : 0;
}

// The row of an interface in rows sorted by if_index, or none.
const CounterRow* find_row(const CounterRow* rows, uint32_t row_count, uint32_t if_index) {
  if (row_count == 0) return nullptr;
  CounterRow key = {};
  key.if_index = if_index;
  return static_cast<const CounterRow*>(bsearch(&key, rows, row_count, sizeof *rows, compare_rows));
}

}  // namespace

bool any_interface_selected(const InterfaceList* list) {
  for (const InterfaceEntry* entry = list->head; entry; entry = entry->next)
    if (entry->selected) return true;
  for (uint32_t i = 0; i < list->carried_count; ++i)
    if (carried_counts(list->carried[i])) return true;
  return false;
}

uint32_t chosen_interfaces(const InterfaceList* list, uint32_t* indexes, uint32_t capacity) {
  uint32_t count = 0;
  uint32_t more = 0;
  // Keeps the indexes sorted and unique as they are found: with room enough, entries of interfaces
  // 7, 3 and 7 leave 3, 7 and a count of 2.
  auto add = [&](uint32_t if_index) {
    uint32_t at = 0;
    while (at < count && indexes[at] < if_index) ++at;
    if (at < count && indexes[at] == if_index) return;
    if (count == capacity) {
      ++more;
      return;
    }
    memmove(indexes + at + 1, indexes + at, (count - at) * sizeof *indexes);
    indexes[at] = if_index;
    ++count;
  };
  for (const InterfaceEntry* entry = list->head; entry; entry = entry->next)
    if (entry->selected) add(entry->if_index);
  for (uint32_t i = 0; i < list->carried_count; ++i)
    if (carried_counts(list->carried[i])) add(list->carried[i].if_index);
  return count + more;
}

void read_counters(InterfaceList* list, CounterState* state, CounterRow* rows, uint32_t row_count,
                   uint32_t tick_now, Readings* readings) {
  // Any program can send the bar its timer's message, and a burst of them takes two readings
  // within one step of the tick count (about 16 ms on Windows): no time has passed, so there is
  // no new reading, and the last one's deltas and time stay, and with them the rates shown. The
  // next reading measures from the last one that counted.
  if (state->last_tick != 0 && tick_now == state->last_tick) return;
  // find_row searches by halves and needs this order.
  if (row_count > 1) qsort(rows, row_count, sizeof *rows, compare_rows);
  // Without room for the set the reading cannot tell whether the selection changed: it counts
  // as changed, and the deltas are 0.
  bool tracked = reserve_sets(state, list);
  uint32_t counted_count = 0;
  uint64_t rx_sum = 0;
  uint64_t tx_sum = 0;
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next) {
    if (!entry->selected) continue;
    const CounterRow* row = find_row(rows, row_count, entry->if_index);
    if (!row) continue;
    // Copied before the check for repeats, so that every selected address of an interface shows
    // its counters, though only the first adds to the sums.
    entry->in_octets = row->in_octets;
    entry->out_octets = row->out_octets;
    entry->in_errors = row->in_errors;
    entry->out_errors = row->out_errors;
    // A second address of an interface already counted adds nothing.
    if (tracked && !add_to_set(state->scratch, &counted_count, entry->if_index)) continue;
    rx_sum += row->in_octets;
    tx_sum += row->out_octets;
  }
  // Interfaces that are there without an IPv4 address count as chosen entries do.
  for (uint32_t i = 0; i < list->carried_count; ++i) {
    const CarriedChoice& carried = list->carried[i];
    if (!carried_counts(carried)) continue;
    const CounterRow* row = find_row(rows, row_count, carried.if_index);
    if (!row) continue;
    if (tracked && !add_to_set(state->scratch, &counted_count, carried.if_index)) continue;
    rx_sum += row->in_octets;
    tx_sum += row->out_octets;
  }

  // Both sets are sorted, so equal sets are equal byte for byte. Empty sets skip memcmp, as their
  // storage may not have been allocated yet.
  bool same_set = tracked && counted_count == state->counted_count &&
                  (counted_count == 0 ||
                   memcmp(state->counted, state->scratch, counted_count * sizeof(uint32_t)) == 0);
  if (tracked) {
    // The two buffers change places: the set just built is kept for the next comparison, and the
    // old one is overwritten by the next reading.
    uint32_t* previous = state->counted;
    state->counted = state->scratch;
    state->scratch = previous;
    state->counted_count = counted_count;
  } else {
    // Without tracking, the sums may hold an interface twice. An empty set makes the next reading
    // that counts an interface see a change, so no delta is taken from these sums.
    state->counted_count = 0;
  }

  if (state->last_tick != 0) {
    // Unsigned subtraction stays right when the tick count wraps: from 4294967000 to 704 is 1000
    // ms.
    readings->elapsed_ms = tick_now - state->last_tick;
  } else {
    readings->elapsed_ms = 1000;
  }
  state->last_tick = tick_now;

  readings->rx_delta = delta(state->prev_rx_sum, rx_sum, same_set);
  readings->tx_delta = delta(state->prev_tx_sum, tx_sum, same_set);
  // Stored even when the deltas were forced to 0: after interface 7 joins 3, one reading gives 0
  // and the next measures both from here.
  state->prev_rx_sum = rx_sum;
  state->prev_tx_sum = tx_sum;
}

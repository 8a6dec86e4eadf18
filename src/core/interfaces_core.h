// The IPv4 interface list and the traffic-counter rules (portable).
#ifndef QUELTO_CORE_INTERFACES_CORE_H
#define QUELTO_CORE_INTERFACES_CORE_H

#include <stddef.h>
#include <stdint.h>

constexpr size_t interface_guid_capacity = 39;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
constexpr size_t interface_text_capacity = 257;  // 256 bytes of UTF-8 and a zero byte
constexpr size_t interface_identity_capacity = 257;

// What names an interface from one start to the next. Windows keeps an interface's GUID for as
// long as the adapter is installed, across restarts, replugging and new addresses, and never
// gives it to another; Wine derives it from the interface index that it keeps for the
// interface's name. The alias ("Wi-Fi", "Ethernet 2") and the description (the driver's text)
// may change under it (a driver update, a rename) or be shared (equal adapters, equal TAP
// adapters), so they stand in only where they are unique. The texts come as Unicode and are
// kept as UTF-8, the same whatever the ANSI code page.
struct InterfaceKeys {
  char guid[interface_guid_capacity];  // upper case, in braces; empty when unknown
  char alias[interface_text_capacity];
  char description[interface_text_capacity];
};

// One row of the interface table: every interface of the system, with or without an IPv4
// address, as the list was built.
struct InterfaceInfo {
  uint32_t if_index;
  InterfaceKeys keys;
};

struct InterfaceEntry {
  InterfaceEntry* next;
  uint32_t address;  // network byte order
  uint32_t if_index;
  uint32_t mask;
  uint32_t broadcast;
  uint32_t reasm_size;
  // The interface's counters at the latest reading that found its row: 64 bits, since a 32-bit
  // octet counter wraps within seconds at today's link speeds.
  uint64_t in_octets;
  uint64_t out_octets;
  uint64_t in_errors;
  uint64_t out_errors;
  // The interface's description in the ANSI code page (`bDescr`), as the window shows it.
  char description[257];
  char ip_text[16];
  int32_t display_index;
  // Names the entry for the Network Interfaces window's rows: kept by the entry that takes its
  // place in a rebuilt list (same interface, same address), never given to another.
  uint32_t serial;
  // The entry's interface in the list's table, by which a choice follows it (see
  // interface_choice.h); none when its row could not be read.
  const InterfaceInfo* info;
  // Flipped by the Network Interfaces window's thread, read by the main thread: one byte, no lock.
  volatile uint8_t selected;
};

// The most choices a list can carry: the written list of 118 characters holds at most 59
// numbers (single digits joined by ",").
constexpr uint32_t carried_numbers_capacity = 59;

// A choice that names no entry of the list as it stands: an interface that is absent now (a VPN
// not connected yet, an undocked Ethernet, a Wi-Fi that connects after logon) keeps its place in
// the file, and is chosen again when it is back. An interface that is there without an IPv4
// address (a port of a bridge, an IPv6-only network) is carried too, and counts.
struct CarriedChoice {
  int32_t number;  // its number when it was last listed, or as the file gave it
  InterfaceKeys keys;  // all empty: a number alone, or a description in the ANSI code page
  char legacy[interface_identity_capacity];  // that description, as a file of the form before keys gives it
  // The interface while it is in the interface table without an IPv4 address: its counters
  // count, and the Network Interfaces window shows it in a row of its own, named by `serial`.
  uint32_t if_index;  // 0: absent
  uint32_t serial;
  // Set by the window's thread when that row is clicked: the choice is dropped, counts nothing
  // and is written no more; a second click takes it back.
  volatile uint8_t dropped;
};

struct InterfaceList {
  InterfaceEntry* head;
  InterfaceEntry* tail;
  // The carried choices, in their stored order and without repeats. Set when the settings are
  // read and at each rebuild of the list on the main thread.
  CarriedChoice carried[carried_numbers_capacity];
  uint32_t carried_count;
  // The last serial given to an entry.
  uint32_t last_serial;
  // The interface table when the list was built (from calloc): where a stored choice is found.
  InterfaceInfo* interfaces;
  uint32_t interface_count;
  // The interfaces listed when a number alone was carried (marks from `interface_mark`, from
  // malloc), none of which that number may choose later: it was not theirs then.
  uint64_t* listed;
  uint32_t listed_count;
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

// What the build uses of an interface row.
struct InterfaceRow {
  uint32_t description_length;
  uint8_t description[256];
};

// Reads the row of one interface; false when it cannot be read.
typedef bool (*InterfaceRowReader)(void* context, uint32_t if_index, InterfaceRow* row);

// The counters of one interface as a counter reading finds them.
struct CounterRow {
  uint32_t if_index;
  uint64_t in_octets;
  uint64_t out_octets;
  uint64_t in_errors;
  uint64_t out_errors;
};

// A zero-filled entry from calloc, filled from the row and appended at the tail; none when out
// of memory.
InterfaceEntry* append_interface(InterfaceList* list, const AddressRow* row);

// Fills the texts and numbers of every entry. Entries whose rows can be read are numbered
// 0, 1, 2, ... in list order; those whose rows cannot be read get no texts and are numbered
// after all of them, also in list order, so every entry has a number of its own.
void complete_interfaces(InterfaceList* list, InterfaceRowReader read_row, void* context);

// Gives each entry the row of its interface in the list's table, by interface index; an entry
// whose interface is not there gets none.
void link_interface_infos(InterfaceList* list);

// A GUID as the keys keep it: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
void format_guid_text(uint32_t data1, uint16_t data2, uint16_t data3, const uint8_t data4[8], char* text);
// The GUID in a first-generation interface row's name ("\DEVICE\TCPIP_{...}"), upper case;
// empty when the name holds none.
void guid_of_device_name(const char16_t* name, char* text);
// How many of the first `length` bytes of UTF-8 text fit in `capacity` bytes with a zero after
// them, cut before a character, never inside one.
size_t utf8_fitting_length(const char* text, size_t length, size_t capacity);

// Whether a counter reading of `chosen` interfaces costs less from the whole interface table
// (of `interfaces` rows) than row by row: by what a row and the table cost when last read
// (microseconds; 0 for not measured yet), a way not measured yet estimated from the other (a
// row costs about what four rows of the table do), and by that ratio alone when neither was.
bool table_costs_less(uint32_t chosen, uint32_t interfaces, uint64_t row_cost, uint64_t table_cost);

// "%u.%u.%u.%u" from the address's bytes in memory order.
void format_ip_text(char* text, uint32_t address);
// At most 256 bytes, then a zero byte.
void copy_description(char* description, const uint8_t* bytes, uint32_t length);

// First entry in list order with that number, or none.
InterfaceEntry* find_interface(const InterfaceList* list, int32_t display_index);

// Whether the address table's rows, in table order, are other than those the list was built
// from: another count, or a row with another address or interface index (an adapter made anew
// keeps its address but gets a new index).
bool address_rows_differ(const InterfaceList* list, const AddressRow* rows, uint32_t count);

// The entries of a list that is no longer in use, from their head on.
void free_interface_entries(InterfaceEntry* head);
// The entries and tables of a list that is no longer in use; the list is left empty.
void release_interface_list(InterfaceList* list);

// Whether the keys name anything.
bool has_keys(const InterfaceKeys& keys);
// The interface of an entry as the list of numbers alone remembers it: its GUID, else its
// texts, else (a row that could not be read) its interface index.
uint64_t interface_mark(const InterfaceEntry* entry);

// The bar learns of changes of the address table from the system, which signals each one on
// Windows (and never under Wine 8), and by looking itself. While an interface is chosen, each
// sample reads the whole interface table anyway, for the counters: an interface that comes or
// goes, or connects or drops (a Wi-Fi, a VPN, a dock), changes it, and that counts as a signal.
// What it cannot show, a new address of an interface that stays up, counts nothing different
// and is looked for every thirtieth sample. Without that table (nothing chosen while a choice
// waits for its interface, a system without the call) or while a window shows the list, the
// look comes every third sample. With nothing chosen, nothing waiting and no window, nothing
// shows the list (a window about to show it has it looked at first), so no look is made. A
// look that takes long (hundreds of interfaces under Wine: a fifth of a second) spaces the
// next ones, so that looking takes at most about a twentieth of the time.
enum class AddressWatchMode : uint8_t {
  none,  // no look unless signalled
  slow,  // every `address_look_samples_slow` samples
  fast   // every `address_look_samples` samples
};

constexpr uint32_t address_look_samples = 3;
constexpr uint32_t address_look_samples_slow = 30;
constexpr uint32_t address_look_samples_most = 6;  // the fast looks' spacing at the most
constexpr uint32_t address_look_share = 20;        // the time between looks, in looks' lengths
constexpr uint32_t sample_period_ms = 976;

struct AddressWatch {
  uint32_t samples;   // since the last look
  uint32_t interval;  // samples from one fast look to the next; 0 until a look was timed
};

// Called at each sample: true when the table is to be looked at now. A signal makes a look due
// at once, in any mode.
bool address_watch_due(AddressWatch* watch, bool signalled, AddressWatchMode mode);
// How long the last look took: it sets the time to the next one.
void address_look_took(AddressWatch* watch, uint32_t milliseconds);

// The interface table's print: which interfaces there are and whether each is up, in table
// order. Start with `interface_print_start`, add each row.
constexpr uint32_t interface_print_start = 2166136261u;
uint32_t add_to_interface_print(uint32_t print, uint32_t if_index, uint32_t oper_status);

// Counter state between readings. The set of interfaces counted by the latest reading is kept
// sorted and without repeats in storage of this state, which grows with the list.
struct CounterState {
  uint32_t last_tick;
  uint64_t prev_rx_sum;
  uint64_t prev_tx_sum;
  uint32_t* counted;
  uint32_t counted_count;
  uint32_t* scratch;
  uint32_t capacity;
};

// True when at least one entry is selected or a carried choice counts; a reading without one
// needs no counter rows.
bool any_interface_selected(const InterfaceList* list);

// A carried choice that counts: its interface is there without an IPv4 address, and the
// window did not drop it.
inline bool carried_counts(const CarriedChoice& carried) { return carried.if_index && !carried.dropped; }

// The interfaces that a reading counts, each once, sorted, into `indexes` (room for `capacity`);
// returns how many there are, which may be more than the room.
uint32_t chosen_interfaces(const InterfaceList* list, uint32_t* indexes, uint32_t capacity);

// One counter reading from the rows of the interfaces that could be read, in any order (sorted
// here in place by if_index; an entry whose interface has no row is left out of this reading):
// sums the octet counters of the selected entries (each interface once, however many of its
// addresses are selected) and stores the deltas and the milliseconds since the previous
// reading. A delta is 0 when the previous sum was 0, when the sum went down, and when the set
// of counted interfaces differs from the previous reading's. Sums and deltas are 64-bit, so
// counters of 64 bits never make a sum wrap, and neither do many counters of 32 bits. A reading
// at the tick count of the previous one is none: it changes nothing, readings and entries
// included, so elapsed_ms is never 0.
void read_counters(InterfaceList* list, CounterState* state, CounterRow* rows, uint32_t row_count,
                   uint32_t tick_now, Readings* readings);

#endif

// Interface list and traffic counters: the IP helper's tables handed to the counter rules.
// The second-generation interface rows need the socket address types first.
#include <winsock2.h>
#include <ws2ipdef.h>

#include "metrics/metrics.h"

#include <netioapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/interface_choice.h"
#include "core/sized_table.h"
#include "diag/trace.h"
#include "system/system_libs.h"

InterfaceList interface_list;
volatile LONG interface_list_generation;
volatile LONG interface_list_shown;

// Held by the main thread while it puts a rebuilt list in place of the old one and frees the
// old entries, and by every walk of the list on another thread. Initialised before any code of
// the program runs.
static CRITICAL_SECTION interface_list_lock;
static struct InterfaceListLockInit {
  InterfaceListLockInit() { InitializeCriticalSection(&interface_list_lock); }
} interface_list_lock_init;

void lock_interface_list() { EnterCriticalSection(&interface_list_lock); }
void unlock_interface_list() { LeaveCriticalSection(&interface_list_lock); }

namespace {

CounterState counter_state;

bool get_if_entry_row(void*, uint32_t if_index, InterfaceRow* row) {
  MIB_IFROW* found = read_if_row(if_index);
  if (!found) return false;
  row->description_length = found->dwDescrLen;
  static_assert(sizeof found->bDescr == sizeof row->description, "description sizes differ");
  memcpy(row->description, found->bDescr, sizeof row->description);
  HeapFree(GetProcessHeap(), 0, found);
  return true;
}

// The IP helper's calls, looked up once, before the list is built. The second-generation
// interface rows carry 64-bit counters and the interface's GUID, alias and description in
// Unicode; a row comes alone (GetIfEntry2) or with every other interface's in one table call,
// which costs more the more interfaces the system has (NDIS filters and virtual adapters
// included: hundreds on some machines), so the counters are read whichever way costs less.
// The table without statistics (GetIfTable2Ex's raw level) serves where no counter is needed.
// Systems before them have only the 32-bit rows of GetIfEntry, read one by one.
typedef DWORD(WINAPI* GetIpAddrTableFunction)(MIB_IPADDRTABLE* table, ULONG* length, BOOL sort);
typedef DWORD(WINAPI* GetIfEntryFunction)(MIB_IFROW* row);
typedef DWORD(WINAPI* GetIfEntry2Function)(MIB_IF_ROW2* row);
typedef DWORD(WINAPI* GetIfTable2Function)(MIB_IF_TABLE2** table);
typedef DWORD(WINAPI* GetIfTable2ExFunction)(MIB_IF_TABLE_LEVEL level, MIB_IF_TABLE2** table);
typedef VOID(WINAPI* FreeMibTableFunction)(PVOID memory);
typedef DWORD(WINAPI* NotifyAddrChangeFunction)(HANDLE* handle, OVERLAPPED* overlapped);

struct IpHelper {
  GetIpAddrTableFunction get_ip_addr_table;
  GetIfEntryFunction get_if_entry;
  GetIfEntry2Function get_if_entry2;
  GetIfTable2Function get_if_table2;
  GetIfTable2ExFunction get_if_table2_ex;
  FreeMibTableFunction free_mib_table;
  NotifyAddrChangeFunction notify_addr_change;
};

IpHelper ip_helper;
bool ip_helper_looked_up;

void look_up_ip_helper() {
  if (ip_helper_looked_up) return;
  ip_helper_looked_up = true;
  const SystemFunction functions[] = {{"GetIpAddrTable", (void**)&ip_helper.get_ip_addr_table},
                                      {"GetIfEntry", (void**)&ip_helper.get_if_entry},
                                      {"GetIfEntry2", (void**)&ip_helper.get_if_entry2},
                                      {"GetIfTable2", (void**)&ip_helper.get_if_table2},
                                      {"GetIfTable2Ex", (void**)&ip_helper.get_if_table2_ex},
                                      {"FreeMibTable", (void**)&ip_helper.free_mib_table},
                                      {"NotifyAddrChange", (void**)&ip_helper.notify_addr_change},
                                      {nullptr, nullptr}};
  load_system_functions(L"iphlpapi.dll", functions);
  if (!ip_helper.free_mib_table) {
    ip_helper.get_if_table2 = nullptr;
    ip_helper.get_if_table2_ex = nullptr;
  }
}

// Microseconds from the performance counter, for what a call costs.
uint64_t microseconds_now() {
  static LARGE_INTEGER frequency;
  if (!frequency.QuadPart && !QueryPerformanceFrequency(&frequency)) frequency.QuadPart = 0;
  LARGE_INTEGER now;
  if (!frequency.QuadPart || !QueryPerformanceCounter(&now)) return (uint64_t)GetTickCount() * 1000;
  return (uint64_t)now.QuadPart / (uint64_t)frequency.QuadPart * 1000000 +
         (uint64_t)now.QuadPart % (uint64_t)frequency.QuadPart * 1000000 / (uint64_t)frequency.QuadPart;
}

// Unicode text as UTF-8, cut at a character so that it fits `capacity` bytes with its zero.
void copy_utf8(const WCHAR* text, char* out, size_t capacity) {
  char utf8[(IF_MAX_STRING_SIZE + 1) * 3 + 1];
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  size_t cut = utf8_fitting_length(utf8, length > 0 ? (size_t)length - 1 : 0, capacity);
  memcpy(out, utf8, cut);
  out[cut] = 0;
}

// The null GUID names no interface (a system or a stand-in that gives none).
void format_guid(const GUID& guid, char* text) {
  static const GUID none = {};
  if (memcmp(&guid, &none, sizeof guid) == 0)
    text[0] = 0;
  else
    format_guid_text(guid.Data1, guid.Data2, guid.Data3, guid.Data4, text);
}

// The print of the interface table when the list was built, and the table's rows then.
uint32_t built_print;
uint32_t built_interfaces;

// What one counter row and one table read cost, in microseconds, as last measured; 0 until
// measured, when each is estimated from the other.
uint64_t row_cost;
uint64_t table_cost;

// The interface table without statistics where the system has that level, else with them; a
// table to free with FreeMibTable, or none.
MIB_IF_TABLE2* read_interface_table(bool* with_statistics) {
  MIB_IF_TABLE2* table = nullptr;
  *with_statistics = false;
  if (ip_helper.get_if_table2_ex && ip_helper.get_if_table2_ex(MibIfTableRaw, &table) == NO_ERROR && table)
    return table;
  table = nullptr;
  *with_statistics = true;
  if (ip_helper.get_if_table2 && ip_helper.get_if_table2(&table) == NO_ERROR) return table;
  return nullptr;
}

uint32_t print_of(const MIB_IF_TABLE2* table) {
  uint32_t print = interface_print_start;
  for (ULONG i = 0; i < table->NumEntries; ++i)
    print = add_to_interface_print(print, table->Table[i].InterfaceIndex, table->Table[i].OperStatus);
  return print;
}

// Room for the counter rows of one reading; it only grows, and the interfaces of a machine
// are few, so it settles at the first readings.
CounterRow* counter_rows;
uint32_t counter_rows_capacity;

bool reserve_counter_rows(uint32_t count) {
  if (count <= counter_rows_capacity) return true;
  void* rows = counter_rows
                   ? HeapReAlloc(GetProcessHeap(), 0, counter_rows, count * sizeof *counter_rows)
                   : HeapAlloc(GetProcessHeap(), 0, count * sizeof *counter_rows);
  if (!rows) return false;
  counter_rows = (CounterRow*)rows;
  counter_rows_capacity = count;
  return true;
}

// The print of the interface table that the latest counter reading read whole, or of the
// chosen interfaces' rows that it read one by one, and whether the one before it differed: an
// interface came, went, or went up or down.
uint32_t interface_print;
bool interface_print_known;
bool interface_table_changed;

void take_print(uint32_t print) {
  if (interface_print_known && print != interface_print) interface_table_changed = true;
  interface_print = print;
  interface_print_known = true;
}

// The interfaces that the reading counts, sorted; room grows with the list.
uint32_t* chosen_indexes;
uint32_t chosen_capacity;

uint32_t gather_chosen_indexes() {
  for (;;) {
    uint32_t count = chosen_interfaces(&interface_list, chosen_indexes, chosen_capacity);
    if (count <= chosen_capacity) return count;
    void* grown = realloc(chosen_indexes, count * sizeof *chosen_indexes);
    if (!grown) return chosen_capacity;
    chosen_indexes = (uint32_t*)grown;
    chosen_capacity = count;
  }
}

CounterRow* add_counter_row(uint32_t* count, uint32_t if_index) {
  CounterRow& row = counter_rows[(*count)++];
  row.if_index = if_index;
  return &row;
}

// Every interface's row from one table call; 0 rows when the table cannot be had.
uint32_t gather_table_rows() {
  MIB_IF_TABLE2* table = nullptr;
  uint64_t started = microseconds_now();
  if (ip_helper.get_if_table2(&table) != NO_ERROR || !table) return 0;
  table_cost = microseconds_now() - started;
  take_print(print_of(table));
  uint32_t count = 0;
  if (reserve_counter_rows(table->NumEntries)) {
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IF_ROW2& source = table->Table[i];
      CounterRow* row = add_counter_row(&count, source.InterfaceIndex);
      row->in_octets = source.InOctets;
      row->out_octets = source.OutOctets;
      row->in_errors = source.InErrors;
      row->out_errors = source.OutErrors;
    }
  }
  ip_helper.free_mib_table(table);
  return count;
}

// The chosen interfaces' rows, one GetIfEntry2 each: the cost of a reading does not grow with
// the interfaces that are not chosen.
uint32_t gather_chosen_rows(uint32_t chosen) {
  if (!reserve_counter_rows(chosen)) return 0;
  uint32_t count = 0;
  uint32_t print = interface_print_start;
  uint64_t started = microseconds_now();
  for (uint32_t i = 0; i < chosen; ++i) {
    static MIB_IF_ROW2 found;
    memset(&found, 0, sizeof found);
    found.InterfaceIndex = chosen_indexes[i];
    // A row that cannot be read any more (its interface went) changes the print as a state would.
    if (ip_helper.get_if_entry2(&found) != NO_ERROR) {
      print = add_to_interface_print(print, chosen_indexes[i], 0xFFFFFFFF);
      continue;
    }
    print = add_to_interface_print(print, found.InterfaceIndex, found.OperStatus);
    CounterRow* row = add_counter_row(&count, chosen_indexes[i]);
    row->in_octets = found.InOctets;
    row->out_octets = found.OutOctets;
    row->in_errors = found.InErrors;
    row->out_errors = found.OutErrors;
  }
  if (chosen) row_cost = (microseconds_now() - started) / chosen;
  take_print(print);
  return count;
}

// The chosen interfaces' first-generation rows, one GetIfEntry each, where the system has no other.
uint32_t gather_entry_rows(uint32_t chosen) {
  if (!reserve_counter_rows(chosen)) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < chosen; ++i) {
    MIB_IFROW* found = read_if_row(chosen_indexes[i]);
    if (!found) continue;
    CounterRow* row = add_counter_row(&count, chosen_indexes[i]);
    row->in_octets = found->dwInOctets;
    row->out_octets = found->dwOutOctets;
    row->in_errors = found->dwInErrors;
    row->out_errors = found->dwOutErrors;
    HeapFree(GetProcessHeap(), 0, found);
  }
  return count;
}

// How the latest reading read its rows.
enum class CounterWay : uint8_t { none, table, chosen_rows, first_generation };
CounterWay counter_way;

// The sorted IPv4 address table into `buffer` of `*length` bytes, or its length.
uint32_t get_ip_addr_table(void*, void* buffer, uint32_t* length) {
  ULONG size = *length;
  DWORD status = ip_helper.get_ip_addr_table((MIB_IPADDRTABLE*)buffer, &size, TRUE);
  *length = size;
  return status;
}

// The sorted IPv4 address table and its rows, kept from one look to the next: a look at a table
// that did not grow takes one call, with no size query, and no allocation.
void* address_table;
uint32_t address_table_capacity;
AddressRow* address_rows;
uint32_t address_rows_capacity;

// The rows of the table as it is now, in `address_rows`; none when it cannot be had (traced).
AddressRow* fetch_address_rows(uint32_t* count) {
  *count = 0;
  if (!ip_helper.get_ip_addr_table) return nullptr;
  uint32_t status = fetch_sized_table_into(get_ip_addr_table, nullptr, &address_table, &address_table_capacity);
  if (status) {
    debug_print("GetIpAddrTable: %s\n", error_text(status));
    return nullptr;
  }
  const MIB_IPADDRTABLE* table = (const MIB_IPADDRTABLE*)address_table;
  if (table->dwNumEntries > address_rows_capacity) {
    void* rows = realloc(address_rows, table->dwNumEntries * sizeof *address_rows);
    if (!rows) return nullptr;
    address_rows = (AddressRow*)rows;
    address_rows_capacity = table->dwNumEntries;
  }
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& source = table->table[i];
    address_rows[i] = {source.dwAddr, source.dwIndex, source.dwMask, source.dwBCastAddr, source.dwReasmSize};
  }
  *count = table->dwNumEntries;
  return address_rows;
}

// The list's table of interfaces from the system's interface table: every interface, with or
// without an IPv4 address. Without the second-generation table, from the first-generation rows
// of the entries' interfaces. False when out of memory.
bool fill_interface_table(InterfaceList* list) {
  list->interfaces = nullptr;
  list->interface_count = 0;
  bool with_statistics = false;
  uint64_t started = microseconds_now();
  MIB_IF_TABLE2* table = read_interface_table(&with_statistics);
  if (table) {
    if (with_statistics) table_cost = microseconds_now() - started;
    built_print = print_of(table);
    built_interfaces = table->NumEntries;
    list->interfaces = (InterfaceInfo*)calloc(table->NumEntries ? table->NumEntries : 1, sizeof *list->interfaces);
    if (!list->interfaces) {
      ip_helper.free_mib_table(table);
      return false;
    }
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IF_ROW2& row = table->Table[i];
      // Windows keeps the interface of an adapter that is disabled or removed, not present: it is
      // not there to count, and a choice of it waits.
      if (row.OperStatus == IfOperStatusNotPresent) continue;
      InterfaceInfo& info = list->interfaces[list->interface_count++];
      info.if_index = row.InterfaceIndex;
      format_guid(row.InterfaceGuid, info.keys.guid);
      copy_utf8(row.Alias, info.keys.alias, sizeof info.keys.alias);
      copy_utf8(row.Description, info.keys.description, sizeof info.keys.description);
    }
    ip_helper.free_mib_table(table);
    return true;
  }
  uint32_t entries = 0;
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next) ++entries;
  list->interfaces = (InterfaceInfo*)calloc(entries ? entries : 1, sizeof *list->interfaces);
  if (!list->interfaces) return false;
  built_interfaces = entries;
  for (InterfaceEntry* entry = list->head; entry; entry = entry->next) {
    bool known = false;
    for (uint32_t i = 0; i < list->interface_count && !known; ++i)
      known = list->interfaces[i].if_index == entry->if_index;
    if (known) continue;
    MIB_IFROW* row = read_if_row(entry->if_index);
    if (!row) continue;
    InterfaceInfo& info = list->interfaces[list->interface_count++];
    info.if_index = entry->if_index;
    static_assert(sizeof(WCHAR) == sizeof(char16_t), "UTF-16 units");
    guid_of_device_name((const char16_t*)row->wszName, info.keys.guid);
    // The description in the ANSI code page, through Unicode into UTF-8.
    WCHAR description[sizeof row->bDescr + 1];
    int units = MultiByteToWideChar(CP_ACP, 0, (const char*)row->bDescr,
                                    row->dwDescrLen < sizeof row->bDescr ? (int)row->dwDescrLen : (int)sizeof row->bDescr,
                                    description, (int)sizeof row->bDescr);
    description[units > 0 ? units : 0] = 0;
    copy_utf8(description, info.keys.description, sizeof info.keys.description);
    HeapFree(GetProcessHeap(), 0, row);
  }
  return true;
}

// Entries from the rows, with their texts and numbers, and the list's table of interfaces;
// false (and nothing built) when out of memory.
bool build_from_rows(InterfaceList* list, const AddressRow* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!append_interface(list, &rows[i])) {
      release_interface_list(list);
      return false;
    }
  }
  complete_interfaces(list, get_if_entry_row, nullptr);
  if (!fill_interface_table(list)) {
    release_interface_list(list);
    return false;
  }
  link_interface_infos(list);
  return true;
}

// The list a rebuild fills before it takes the place of the one in use; the main thread's alone.
InterfaceList rebuilt_list;

// The list built anew from the address table as it is now: the choice carried over, then put in
// place of the old one in one step under the lock, so that a walk on another thread sees either
// list whole, and the old entries freed once no walk can reach them.
void rebuild_interface_list(const AddressRow* rows, uint32_t count) {
  InterfaceList& rebuilt = rebuilt_list;
  rebuilt.head = rebuilt.tail = nullptr;
  rebuilt.carried_count = 0;
  rebuilt.interfaces = nullptr;
  rebuilt.interface_count = 0;
  rebuilt.listed = nullptr;
  rebuilt.listed_count = 0;
  if (!build_from_rows(&rebuilt, rows, count)) return;
  lock_interface_list();
  carry_over_choice(interface_list, rebuilt);
  InterfaceEntry* old = interface_list.head;
  InterfaceInfo* old_interfaces = interface_list.interfaces;
  uint64_t* old_listed = interface_list.listed;
  interface_list.head = rebuilt.head;
  interface_list.tail = rebuilt.tail;
  memcpy(interface_list.carried, rebuilt.carried, rebuilt.carried_count * sizeof *rebuilt.carried);
  interface_list.carried_count = rebuilt.carried_count;
  interface_list.last_serial = rebuilt.last_serial;
  interface_list.interfaces = rebuilt.interfaces;
  interface_list.interface_count = rebuilt.interface_count;
  interface_list.listed = rebuilt.listed;
  interface_list.listed_count = rebuilt.listed_count;
  InterlockedIncrement(&interface_list_generation);
  unlock_interface_list();
  rebuilt.head = rebuilt.tail = nullptr;
  rebuilt.interfaces = nullptr;
  rebuilt.listed = nullptr;
  free_interface_entries(old);
  free(old_interfaces);
  free(old_listed);
}

// The system's signal of a change of the address table: an event that each change sets once the
// request is made, and made again after each signal.
HANDLE address_change_event;
HANDLE address_change_handle;
OVERLAPPED address_change_request;
AddressWatch address_watch;

void request_address_change() {
  if (!ip_helper.notify_addr_change) return;
  if (!address_change_event) {
    address_change_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!address_change_event) {
      debug_print("CreateEvent: %s\n", last_error_text());
      ip_helper.notify_addr_change = nullptr;
      return;
    }
  }
  memset(&address_change_request, 0, sizeof address_change_request);
  address_change_request.hEvent = address_change_event;
  DWORD status = ip_helper.notify_addr_change(&address_change_handle, &address_change_request);
  if (status != ERROR_IO_PENDING && status != NO_ERROR) {
    debug_print("NotifyAddrChange: %s\n", error_text(status));
    ip_helper.notify_addr_change = nullptr;
  }
}

// Whether the interface table is other than when the list was built: a chosen interface that
// came without an IPv4 address, or went without one.
bool interface_table_moved() {
  bool with_statistics = false;
  MIB_IF_TABLE2* table = read_interface_table(&with_statistics);
  if (!table) return false;
  bool moved = print_of(table) != built_print;
  ip_helper.free_mib_table(table);
  return moved;
}

// The address table read now, and the list rebuilt if it changed, or, while a choice is
// carried, if the interface table did.
void look_at_address_table() {
  DWORD started = GetTickCount();
  uint32_t count = 0;
  const AddressRow* rows = fetch_address_rows(&count);
  bool rebuild = rows && (address_rows_differ(&interface_list, rows, count) ||
                          (interface_list.carried_count && interface_table_moved()));
  address_look_took(&address_watch, GetTickCount() - started);
  if (rebuild) rebuild_interface_list(rows, count);
}

bool choice_waits() {
  for (uint32_t i = 0; i < interface_list.carried_count; ++i)
    if (!interface_list.carried[i].if_index) return true;
  return false;
}

// At each sample, before the counters are read: when a change was signalled or a look is due.
void watch_interface_list() {
  bool signalled = address_change_event && WaitForSingleObject(address_change_event, 0) == WAIT_OBJECT_0;
  if (signalled) request_address_change();
  signalled = signalled || interface_table_changed;
  interface_table_changed = false;
  // The readings read the whole interface table while an interface is chosen, where that costs
  // least: its changes show without a look. Rows read one by one show only the chosen ones'.
  bool chosen = any_interface_selected(&interface_list);
  bool table_read = chosen && counter_way == CounterWay::table;
  if (!chosen || counter_way == CounterWay::first_generation) interface_print_known = false;
  AddressWatchMode mode = AddressWatchMode::none;
  if (interface_list_shown || (choice_waits() && !table_read))
    mode = AddressWatchMode::fast;
  else if (chosen || interface_list.carried_count)
    mode = AddressWatchMode::slow;
  if (address_watch_due(&address_watch, signalled, mode)) look_at_address_table();
}

}  // namespace

void build_interface_list() {
  look_up_ip_helper();
  // Asked before the table is read, so that no change falls between the two.
  request_address_change();
  uint32_t count = 0;
  const AddressRow* rows = fetch_address_rows(&count);
  if (rows) build_from_rows(&interface_list, rows, count);
  // Serials for the rows of the Network Interfaces window, from a list without entries yet.
  carry_over_choice(rebuilt_list, interface_list);
}

void refresh_interface_list() {
  look_up_ip_helper();
  look_at_address_table();
}

void read_interface_counters() {
  look_up_ip_helper();
  // Only the main thread changes the list, so its own walks here need no lock.
  watch_interface_list();
  // The time of the reading is taken before the counters: with hundreds of interfaces a table
  // call can take a fifth of a second or more, and how long varies from call to call, while
  // its first rows are read at its start.
  DWORD now = GetTickCount();
  uint32_t count = 0;
  uint32_t chosen = any_interface_selected(&interface_list) ? gather_chosen_indexes() : 0;
  CounterWay way = CounterWay::none;
  if (chosen && !ip_helper.get_if_entry2 && !ip_helper.get_if_table2)
    way = CounterWay::first_generation;
  else if (chosen)
    way = !ip_helper.get_if_entry2 || (ip_helper.get_if_table2 && table_costs_less(chosen, built_interfaces, row_cost, table_cost))
              ? CounterWay::table
              : CounterWay::chosen_rows;
  // Rows read another way than the last reading's tell nothing about a change between the two.
  if (way != counter_way) interface_print_known = false;
  counter_way = way;
  if (way == CounterWay::table)
    count = gather_table_rows();
  else if (way == CounterWay::chosen_rows)
    count = gather_chosen_rows(chosen);
  else if (way == CounterWay::first_generation)
    count = gather_entry_rows(chosen);
  read_counters(&interface_list, &counter_state, counter_rows, count, now, &readings);
}

InterfaceEntry* next_interface(InterfaceEntry* entry) { return entry ? entry->next : interface_list.head; }

MIB_IFROW* read_if_row(DWORD if_index) {
  look_up_ip_helper();
  if (!ip_helper.get_if_entry) return nullptr;
  MIB_IFROW* row = (MIB_IFROW*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MIB_IFROW));
  if (!row) return nullptr;
  row->dwIndex = if_index;
  if (ip_helper.get_if_entry(row) == NO_ERROR) return row;
  HeapFree(GetProcessHeap(), 0, row);
  return nullptr;
}

// Interface list and traffic counters: the IP helper's tables handed to the counter rules.
// The second-generation interface rows need the socket address types first.
#include <winsock2.h>
#include <ws2ipdef.h>

#include "metrics/metrics.h"

#include <netioapi.h>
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
// interface table carries 64-bit counters and comes in one call however many interfaces are
// selected; systems before it have only the 32-bit rows of GetIfEntry, read one by one.
typedef DWORD(WINAPI* GetIpAddrTableFunction)(MIB_IPADDRTABLE* table, ULONG* length, BOOL sort);
typedef DWORD(WINAPI* GetIfEntryFunction)(MIB_IFROW* row);
typedef DWORD(WINAPI* GetIfTable2Function)(MIB_IF_TABLE2** table);
typedef VOID(WINAPI* FreeMibTableFunction)(PVOID memory);
typedef DWORD(WINAPI* NotifyAddrChangeFunction)(HANDLE* handle, OVERLAPPED* overlapped);

struct IpHelper {
  GetIpAddrTableFunction get_ip_addr_table;
  GetIfEntryFunction get_if_entry;
  GetIfTable2Function get_if_table2;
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
                                      {"GetIfTable2", (void**)&ip_helper.get_if_table2},
                                      {"FreeMibTable", (void**)&ip_helper.free_mib_table},
                                      {"NotifyAddrChange", (void**)&ip_helper.notify_addr_change},
                                      {nullptr, nullptr}};
  load_system_functions(L"iphlpapi.dll", functions);
  if (!ip_helper.free_mib_table) ip_helper.get_if_table2 = nullptr;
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

// The print of the interface table that the latest counter reading read whole, and whether the
// one before it differed: an interface came, went, or went up or down.
uint32_t interface_print;
bool interface_print_known;
bool interface_table_changed;

// Every interface's row from one table call; 0 rows when the table cannot be had.
uint32_t gather_table_rows() {
  MIB_IF_TABLE2* table = nullptr;
  if (ip_helper.get_if_table2(&table) != NO_ERROR || !table) return 0;
  uint32_t count = 0;
  uint32_t print = interface_print_start;
  for (ULONG i = 0; i < table->NumEntries; ++i)
    print = add_to_interface_print(print, table->Table[i].InterfaceIndex, table->Table[i].OperStatus);
  if (interface_print_known && print != interface_print) interface_table_changed = true;
  interface_print = print;
  interface_print_known = true;
  if (reserve_counter_rows(table->NumEntries)) {
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IF_ROW2& source = table->Table[i];
      CounterRow& row = counter_rows[count++];
      row.if_index = source.InterfaceIndex;
      row.in_octets = source.InOctets;
      row.out_octets = source.OutOctets;
      row.in_errors = source.InErrors;
      row.out_errors = source.OutErrors;
    }
  }
  ip_helper.free_mib_table(table);
  return count;
}

// The rows of the selected entries' interfaces, one GetIfEntry each.
uint32_t gather_entry_rows() {
  uint32_t selected = 0;
  for (InterfaceEntry* entry = interface_list.head; entry; entry = entry->next)
    if (entry->selected) ++selected;
  if (!reserve_counter_rows(selected)) return 0;
  uint32_t count = 0;
  for (InterfaceEntry* entry = interface_list.head; entry && count < selected; entry = entry->next) {
    if (!entry->selected) continue;
    MIB_IFROW* found = read_if_row(entry->if_index);
    if (!found) continue;
    CounterRow& row = counter_rows[count++];
    row.if_index = entry->if_index;
    row.in_octets = found->dwInOctets;
    row.out_octets = found->dwOutOctets;
    row.in_errors = found->dwInErrors;
    row.out_errors = found->dwOutErrors;
    HeapFree(GetProcessHeap(), 0, found);
  }
  return count;
}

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

// Entries from the rows, with their texts and numbers; false (and no entry) when out of memory.
bool build_from_rows(InterfaceList* list, const AddressRow* rows, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!append_interface(list, &rows[i])) {
      free_interface_entries(list->head);
      list->head = list->tail = nullptr;
      return false;
    }
  }
  complete_interfaces(list, get_if_entry_row, nullptr);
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
  if (!build_from_rows(&rebuilt, rows, count)) return;
  lock_interface_list();
  carry_over_choice(interface_list, rebuilt);
  InterfaceEntry* old = interface_list.head;
  interface_list.head = rebuilt.head;
  interface_list.tail = rebuilt.tail;
  memcpy(interface_list.carried, rebuilt.carried, rebuilt.carried_count * sizeof *rebuilt.carried);
  interface_list.carried_count = rebuilt.carried_count;
  interface_list.last_serial = rebuilt.last_serial;
  InterlockedIncrement(&interface_list_generation);
  unlock_interface_list();
  free_interface_entries(old);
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

// The address table read now, and the list rebuilt if it changed.
void look_at_address_table() {
  DWORD started = GetTickCount();
  uint32_t count = 0;
  const AddressRow* rows = fetch_address_rows(&count);
  address_look_took(&address_watch, GetTickCount() - started);
  if (rows && address_rows_differ(&interface_list, rows, count)) rebuild_interface_list(rows, count);
}

// At each sample, before the counters are read: when a change was signalled or a look is due.
void watch_interface_list() {
  bool signalled = address_change_event && WaitForSingleObject(address_change_event, 0) == WAIT_OBJECT_0;
  if (signalled) request_address_change();
  signalled = signalled || interface_table_changed;
  interface_table_changed = false;
  // The readings read the whole interface table while an interface is chosen, where the system
  // has the call: its changes show without a look.
  bool chosen = any_interface_selected(&interface_list);
  bool table_read = chosen && ip_helper.get_if_table2;
  if (!table_read) interface_print_known = false;
  AddressWatchMode mode = AddressWatchMode::none;
  if (interface_list_shown || (interface_list.carried_count && !table_read))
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
  if (any_interface_selected(&interface_list))
    count = ip_helper.get_if_table2 ? gather_table_rows() : gather_entry_rows();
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

// Interface list and traffic counters: the IP helper's tables handed to the counter rules.
// The second-generation interface rows need the socket address types first.
#include <winsock2.h>
#include <ws2ipdef.h>

#include "metrics/metrics.h"

#include <netioapi.h>
#include <stdlib.h>
#include <string.h>

#include "core/sized_table.h"
#include "diag/trace.h"
#include "system/system_libs.h"

InterfaceList interface_list;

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

struct IpHelper {
  GetIpAddrTableFunction get_ip_addr_table;
  GetIfEntryFunction get_if_entry;
  GetIfTable2Function get_if_table2;
  FreeMibTableFunction free_mib_table;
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

// Every interface's row from one table call; 0 rows when the table cannot be had.
uint32_t gather_table_rows() {
  MIB_IF_TABLE2* table = nullptr;
  if (ip_helper.get_if_table2(&table) != NO_ERROR || !table) return 0;
  uint32_t count = 0;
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

void append_address_rows() {
  if (!ip_helper.get_ip_addr_table) return;
  void* buffer = nullptr;
  uint32_t status = fetch_sized_table(get_ip_addr_table, nullptr, &buffer);
  if (status) {
    debug_print("GetIpAddrTable: %s\n", error_text(status));
    return;
  }
  const MIB_IPADDRTABLE* table = (const MIB_IPADDRTABLE*)buffer;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPADDRROW& source = table->table[i];
    AddressRow row = {source.dwAddr, source.dwIndex, source.dwMask, source.dwBCastAddr,
                      source.dwReasmSize};
    if (!append_interface(&interface_list, &row)) break;
  }
  free(buffer);
}

}  // namespace

void build_interface_list() {
  look_up_ip_helper();
  append_address_rows();
  complete_interfaces(&interface_list, get_if_entry_row, nullptr);
}

void read_interface_counters() {
  look_up_ip_helper();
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

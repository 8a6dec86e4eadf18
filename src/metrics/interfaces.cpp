// Interface list and traffic counters: the IP helper's tables handed to the counter rules.
#include "metrics/metrics.h"

#include <string.h>

InterfaceList interface_list;

namespace {

CounterState counter_state;

bool read_row(void*, uint32_t if_index, InterfaceRow* row) {
  MIB_IFROW* found = read_if_row(if_index);
  if (!found) return false;
  row->in_octets = found->dwInOctets;
  row->out_octets = found->dwOutOctets;
  row->in_errors = found->dwInErrors;
  row->out_errors = found->dwOutErrors;
  row->description_length = found->dwDescrLen;
  static_assert(sizeof found->bDescr == sizeof row->description, "description sizes differ");
  memcpy(row->description, found->bDescr, sizeof row->description);
  HeapFree(GetProcessHeap(), 0, found);
  return true;
}

void append_address_rows() {
  ULONG length = 0;
  if (GetIpAddrTable(nullptr, &length, TRUE) != ERROR_INSUFFICIENT_BUFFER) return;
  MIB_IPADDRTABLE* table = (MIB_IPADDRTABLE*)HeapAlloc(GetProcessHeap(), 0, length);
  if (!table) return;
  if (GetIpAddrTable(table, &length, TRUE) == NO_ERROR) {
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_IPADDRROW& source = table->table[i];
      AddressRow row = {source.dwAddr, source.dwIndex, source.dwMask, source.dwBCastAddr,
                        source.dwReasmSize};
      if (!append_interface(&interface_list, &row)) break;
    }
  }
  HeapFree(GetProcessHeap(), 0, table);
}

}  // namespace

void build_interface_list() {
  append_address_rows();
  complete_interfaces(&interface_list, read_row, nullptr);
}

void read_interface_counters() {
  read_counters(&interface_list, &counter_state, read_row, nullptr, GetTickCount(), &readings);
}

InterfaceEntry* next_interface(InterfaceEntry* entry) { return entry ? entry->next : interface_list.head; }

MIB_IFROW* read_if_row(DWORD if_index) {
  MIB_IFROW* row = (MIB_IFROW*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MIB_IFROW));
  if (!row) return nullptr;
  row->dwIndex = if_index;
  if (GetIfEntry(row) == NO_ERROR) return row;
  HeapFree(GetProcessHeap(), 0, row);
  return nullptr;
}

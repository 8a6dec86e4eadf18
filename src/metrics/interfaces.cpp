// Interface list and traffic counters. (Placeholder.)
#include "metrics/metrics.h"

InterfaceList interface_list;

void build_interface_list() {}
void read_interface_counters() {}
InterfaceEntry* next_interface(InterfaceEntry* entry) { return entry ? entry->next : interface_list.head; }
MIB_IFROW* read_if_row(DWORD) { return nullptr; }

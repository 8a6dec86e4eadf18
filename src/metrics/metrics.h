// Producers of the readings: memory, processor time, interface counters, uptime and logon time.
#ifndef QUELTO_METRICS_METRICS_H
#define QUELTO_METRICS_METRICS_H

#include <windows.h>
#include <iphlpapi.h>
#include <stdint.h>
#include "core/interfaces_core.h"
#include "core/readings_core.h"

extern Readings readings;
extern InterfaceList interface_list;

void sample_memory();
void open_cpu_query();
double sample_cpu_percent();
void close_cpu_query();

void build_interface_list();
void read_interface_counters();
InterfaceEntry* next_interface(InterfaceEntry* entry);
// A heap row for the caller to free (HeapFree of GetProcessHeap), or none.
MIB_IFROW* read_if_row(DWORD if_index);

uint32_t seconds_since_boot();
uint32_t seconds_since_login();
int64_t last_interactive_login(int64_t now);

#endif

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
// Counts the rebuilds of the list: a window that shows the list fills its rows again when it
// moved.
extern volatile LONG interface_list_generation;
// 1 while a window shows the list: the address table is then watched even with nothing chosen.
extern volatile LONG interface_list_shown;
// Another thread than the main one walks the list, or reads or flips an entry's flag through a
// pointer it found there, only while it holds this lock: a rebuild puts a new list in place
// and frees the old entries under it. The main thread alone changes the list, so its own walks
// need none. Where both are held, settings_lock comes first: no save is called while this is held.
void lock_interface_list();
void unlock_interface_list();

void sample_memory();
void open_cpu_query();
double sample_cpu_percent();
void close_cpu_query();

void build_interface_list();
// One counter reading; first, when the address table changed, the list is rebuilt.
void read_interface_counters();
// Main thread: the list rebuilt now if the address table changed, for a window about to show it.
void refresh_interface_list();
InterfaceEntry* next_interface(InterfaceEntry* entry);
// A heap row for the caller to free (HeapFree of GetProcessHeap), or none.
MIB_IFROW* read_if_row(DWORD if_index);

uint32_t seconds_since_boot();
uint32_t seconds_since_login();
int64_t last_interactive_login(int64_t now);

#endif

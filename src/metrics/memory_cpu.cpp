// Memory and processor-time samplers.
#include "metrics/metrics.h"

#include <pdh.h>

#include "core/cpu_core.h"
#include "diag/trace.h"
#include "system/system_libs.h"

namespace {

// One sampler for the whole process: opening, sampling and closing all work on it, together with
// pdh_calls.
CpuSampler cpu_sampler;

// The performance-data library's calls, looked up when the query is opened. A call the system
// lacks fails as a missing procedure; the English counter call is there from Vista on.
typedef PDH_STATUS(WINAPI* OpenQueryFunction)(LPCSTR source, DWORD_PTR user_data, PDH_HQUERY* query);
typedef PDH_STATUS(WINAPI* AddCounterFunction)(PDH_HQUERY query, LPCSTR path, DWORD_PTR user_data,
                                               PDH_HCOUNTER* counter);
typedef PDH_STATUS(WINAPI* CollectFunction)(PDH_HQUERY query);
typedef PDH_STATUS(WINAPI* FormattedValueFunction)(PDH_HCOUNTER counter, DWORD format, LPDWORD type,
                                                   PPDH_FMT_COUNTERVALUE value);
typedef PDH_STATUS(WINAPI* CloseQueryFunction)(PDH_HQUERY query);

struct Pdh {
  OpenQueryFunction open_query;
  AddCounterFunction add_counter;
  AddCounterFunction add_english_counter;
  CollectFunction collect;
  FormattedValueFunction formatted_value;
  CloseQueryFunction close_query;
};

Pdh pdh;

// Pairs each export name with the address of the pdh field that receives the function, so the
// field and its name must stay matched: the casts to void** hide a wrong type from the compiler.
const SystemFunction pdh_functions[] = {{"PdhOpenQueryA", (void**)&pdh.open_query},
                                        {"PdhAddCounterA", (void**)&pdh.add_counter},
                                        {"PdhAddEnglishCounterA", (void**)&pdh.add_english_counter},
                                        {"PdhCollectQueryData", (void**)&pdh.collect},
                                        {"PdhGetFormattedCounterValue", (void**)&pdh.formatted_value},
                                        {"PdhCloseQuery", (void**)&pdh.close_query},
                                        {nullptr, nullptr}};

uint32_t pdh_open_query(void** query) {
  if (!pdh.open_query) return ERROR_PROC_NOT_FOUND;
  // PDH_STATUS is a signed type; the cast keeps its bits, so error codes with the top bit set pass
  // through as unsigned numbers.
  return (uint32_t)pdh.open_query(nullptr, 0, (PDH_HQUERY*)query);
}

uint32_t pdh_add_counter(void* query, const char* path, void** counter) {
  if (!pdh.add_counter) return ERROR_PROC_NOT_FOUND;
  return (uint32_t)pdh.add_counter((PDH_HQUERY)query, path, 0, (PDH_HCOUNTER*)counter);
}

// Has no null check of its own, unlike its neighbours: it is reached through pdh_calls, where
// open_cpu_query enters it only when the function was found.
uint32_t pdh_add_english_counter(void* query, const char* path, void** counter) {
  return (uint32_t)pdh.add_english_counter((PDH_HQUERY)query, path, 0, (PDH_HCOUNTER*)counter);
}

uint32_t pdh_collect(void* query) {
  if (!pdh.collect) return ERROR_PROC_NOT_FOUND;
  return (uint32_t)pdh.collect((PDH_HQUERY)query);
}

uint32_t pdh_formatted_value(void* counter, double* value) {
  if (!pdh.formatted_value) return ERROR_PROC_NOT_FOUND;
  PDH_FMT_COUNTERVALUE counter_value = {};
  // The format has to ask for a double, because the result is read from the doubleValue member of
  // a union.
  PDH_STATUS status = pdh.formatted_value((PDH_HCOUNTER)counter, pdh_fmt_double_nocap100, nullptr,
                                          &counter_value);
  // On failure the caller's value stays untouched, so the status must be checked before it is
  // used.
  if (status == ERROR_SUCCESS) *value = counter_value.doubleValue;
  return (uint32_t)status;
}

void pdh_close_query(void* query) {
  if (pdh.close_query) pdh.close_query((PDH_HQUERY)query);
}

// The line goes in as an argument, not as the format, so a percent sign in a counter path is
// printed as it stands.
void debug_print_line(const char* line) { debug_print("%s", line); }

// Windows 7 and later; looked up when the query is opened.
typedef WORD(WINAPI* ActiveProcessorGroupCountFunction)();
ActiveProcessorGroupCountFunction active_processor_group_count;

// Callable only once the pointer is set; open_cpu_query leaves the table entry null otherwise.
uint32_t get_active_processor_group_count() { return active_processor_group_count(); }

// Not const, because the two null entries, the English counter call and the processor group count,
// depend on the system and are filled in by open_cpu_query.
CpuCalls pdh_calls = {pdh_open_query,      nullptr,         pdh_add_counter,  pdh_collect,
                      pdh_formatted_value, pdh_close_query, debug_print_line, nullptr};

}  // namespace

void sample_memory() {
  MEMORYSTATUSEX status = {};
  // The call requires the structure's size here: two 4-byte fields and seven 8-byte ones make 64.
  status.dwLength = 64;
  // A failed call keeps the previous values.
  if (!GlobalMemoryStatusEx(&status)) return;
  readings.free_phys = status.ullAvailPhys;
  readings.total_phys = status.ullTotalPhys;
}

// The order matters: the pointers are looked up first, then the optional entries of pdh_calls are
// set from them, and only then does cpu_open get the table.
void open_cpu_query() {
  load_system_functions(L"pdh.dll", pdh_functions);
  pdh_calls.add_english_counter = pdh.add_english_counter ? pdh_add_english_counter : nullptr;
  // kernel32 is already loaded in the process, so its handle is enough and there is no reference
  // to release.
  active_processor_group_count = (ActiveProcessorGroupCountFunction)(void*)GetProcAddress(
      GetModuleHandleA("kernel32.dll"), "GetActiveProcessorGroupCount");
  pdh_calls.processor_group_count =
      active_processor_group_count ? get_active_processor_group_count : nullptr;
  cpu_open(&cpu_sampler, &pdh_calls);
}

double sample_cpu_percent() { return cpu_sample(&cpu_sampler, &pdh_calls); }

void close_cpu_query() { cpu_close(&cpu_sampler, &pdh_calls); }

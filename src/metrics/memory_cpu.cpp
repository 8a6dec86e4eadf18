// Memory and processor-time samplers.
#include "metrics/metrics.h"

#include <pdh.h>

#include "core/cpu_core.h"
#include "diag/trace.h"

namespace {

CpuSampler cpu_sampler;

uint32_t open_query(void** query) {
  return (uint32_t)PdhOpenQueryA(nullptr, 0, (PDH_HQUERY*)query);
}

uint32_t add_counter(void* query, const char* path, void** counter) {
  return (uint32_t)PdhAddCounterA((PDH_HQUERY)query, path, 0, (PDH_HCOUNTER*)counter);
}

// Vista and later; looked up when the query is opened.
typedef PDH_STATUS(WINAPI* AddEnglishCounter)(PDH_HQUERY query, LPCSTR path, DWORD_PTR user_data,
                                              PDH_HCOUNTER* counter);
AddEnglishCounter pdh_add_english_counter;

uint32_t add_english_counter(void* query, const char* path, void** counter) {
  return (uint32_t)pdh_add_english_counter((PDH_HQUERY)query, path, 0, (PDH_HCOUNTER*)counter);
}

uint32_t collect(void* query) { return (uint32_t)PdhCollectQueryData((PDH_HQUERY)query); }

uint32_t formatted_value(void* counter, double* value) {
  PDH_FMT_COUNTERVALUE counter_value = {};
  PDH_STATUS status = PdhGetFormattedCounterValue((PDH_HCOUNTER)counter, pdh_fmt_double_nocap100,
                                                  nullptr, &counter_value);
  if (status == ERROR_SUCCESS) *value = counter_value.doubleValue;
  return (uint32_t)status;
}

void close_query(void* query) { PdhCloseQuery((PDH_HQUERY)query); }

void trace_line(const char* line) { debug_print("%s", line); }

CpuCalls pdh_calls = {open_query,      nullptr,     add_counter, collect,
                     formatted_value, close_query, trace_line};

}  // namespace

void sample_memory() {
  MEMORYSTATUSEX status = {};
  status.dwLength = 64;
  // A failed call keeps the previous values.
  if (!GlobalMemoryStatusEx(&status)) return;
  readings.free_phys = status.ullAvailPhys;
  readings.total_phys = status.ullTotalPhys;
}

void open_cpu_query() {
  pdh_add_english_counter = (AddEnglishCounter)(void*)GetProcAddress(GetModuleHandleA("pdh.dll"),
                                                                     "PdhAddEnglishCounterA");
  pdh_calls.add_english_counter = pdh_add_english_counter ? add_english_counter : nullptr;
  cpu_open(&cpu_sampler, &pdh_calls);
}

double sample_cpu_percent() { return cpu_sample(&cpu_sampler, &pdh_calls); }

void close_cpu_query() { cpu_close(&cpu_sampler, &pdh_calls); }

/*
 * Measures total processor load as a percentage. cpu_open fills the sampler's query and counter,
 * cpu_sample collects and formats through them on each call, and cpu_close gives the query back.
 * No error code reaches the caller: cpu_sample answers a failure with 0.0, the same value as for
 * an idle processor.
 */
#include "core/cpu_core.h"

#include <stdio.h>

const char processor_time_path[] = "\\Processor(_Total)\\% Processor Time";
const char processor_information_time_path[] = "\\Processor Information(_Total)\\% Processor Time";

const char* processor_time_path_for(uint32_t processor_groups) {
  return processor_groups > 1 ? processor_information_time_path : processor_time_path;
}

namespace {

void trace_status(const CpuCalls* calls, const char* format, uint32_t status) {
  char line[64];
  snprintf(line, sizeof line, format, (unsigned)status);
  calls->trace(line);
}

}  // namespace

void cpu_open(CpuSampler* sampler, const CpuCalls* calls) {
  uint32_t status = calls->open_query(&sampler->query);
  if (status != 0) {
    trace_status(calls, "PdhOpenQuery: 0x%08X\n", status);
    return;
  }
  auto add = calls->add_english_counter ? calls->add_english_counter : calls->add_counter;
  uint32_t groups = calls->processor_group_count ? calls->processor_group_count() : 0;
  status = add(sampler->query, processor_time_path_for(groups), &sampler->counter);
  if (status != 0) trace_status(calls, "PdhAddCounter: 0x%08X\n", status);
}

double cpu_sample(CpuSampler* sampler, const CpuCalls* calls) {
  uint32_t status = calls->collect(sampler->query);
  if (status != 0) {
    trace_status(calls, "PdhCollectQueryData1: 0x%08X\n", status);
    return 0.0;
  }
  // The percentage is a rate between two collections, so the first has nothing to compare with. A
  // failed collection returns above and leaves primed as it was.
  if (!sampler->primed) {
    sampler->primed = true;
    return 0.0;
  }
  double value = 0.0;
  status = calls->formatted_value(sampler->counter, &value);
  if (status == 0) return value;
  // A counter that did not move between two collections; not worth a line every second.
  if (status != pdh_calc_negative_denominator)
    trace_status(calls, "PdhGetFormattedCounterValue: 0x%08X\n", status);
  return 0.0;
}

void cpu_close(CpuSampler* sampler, const CpuCalls* calls) {
  // A null query means there is nothing to close, so a second call does nothing. Closing a query
  // also frees its counters, so the counter is only nulled.
  if (!sampler->query) return;
  calls->close_query(sampler->query);
  sampler->query = nullptr;
  sampler->counter = nullptr;
}

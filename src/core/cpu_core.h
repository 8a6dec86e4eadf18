// The processor-time sampler's state machine, with the performance-data calls passed in
// (portable).
#ifndef QUELTO_CORE_CPU_CORE_H
#define QUELTO_CORE_CPU_CORE_H

#include <stdint.h>

constexpr uint32_t pdh_calc_negative_denominator = 0x800007D6;
constexpr uint32_t pdh_fmt_double_nocap100 = 0x8200;
extern const char processor_time_path[];  // "\Processor(_Total)\% Processor Time"
// "\Processor Information(_Total)\% Processor Time"
extern const char processor_information_time_path[];

// The counter path for a machine with this many processor groups (0: unknown, where the system
// cannot tell). The processor object's total covers only the group that the process runs in, so
// a machine of more than one group (more than 64 logical processors) is read through the
// processor-information object, whose total covers them all. That object came with Windows 7, as
// the groups did; with one group the processor object is read, as everywhere before.
const char* processor_time_path_for(uint32_t processor_groups);

// Statuses are those of the system calls; 0 is success.
struct CpuCalls {
  uint32_t (*open_query)(void** query);
  // Counter paths name their objects and counters in the system's own language: only the
  // English call finds the English path on every Windows. It is null where the system lacks it,
  // and the localized call is then made with the same path.
  uint32_t (*add_english_counter)(void* query, const char* path, void** counter);
  uint32_t (*add_counter)(void* query, const char* path, void** counter);
  uint32_t (*collect)(void* query);
  uint32_t (*formatted_value)(void* counter, double* value);
  void (*close_query)(void* query);
  // One finished trace line.
  void (*trace)(const char* line);
  // The number of active processor groups, 0 when it cannot be read; null where the system has
  // no groups.
  uint32_t (*processor_group_count)();
};

struct CpuSampler {
  void* query;
  void* counter;
  bool primed;
};

void cpu_open(CpuSampler* sampler, const CpuCalls* calls);
// Percent, not capped at 100; 0.0 when there is no value. The first successful collection only
// primes the query.
double cpu_sample(CpuSampler* sampler, const CpuCalls* calls);
void cpu_close(CpuSampler* sampler, const CpuCalls* calls);

#endif

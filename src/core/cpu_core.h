// The processor-time sampler's state machine, with the performance-data calls passed in
// (portable).
#ifndef QUELTO_CORE_CPU_CORE_H
#define QUELTO_CORE_CPU_CORE_H

#include <stdint.h>

constexpr uint32_t pdh_calc_negative_denominator = 0x800007D6;
constexpr uint32_t pdh_fmt_double_nocap100 = 0x8200;
extern const char processor_time_path[];  // "\Processor(_Total)\% Processor Time"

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

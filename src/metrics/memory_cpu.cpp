// Memory and processor-time samplers. (Placeholder.)
#include "metrics/metrics.h"

void sample_memory() {}
void open_cpu_query() {}
double sample_cpu_percent() { return 0.0; }
void close_cpu_query() {}

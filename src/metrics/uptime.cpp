// Uptime and logon time. (Placeholder.)
#include "metrics/metrics.h"

uint32_t seconds_since_boot() { return GetTickCount() / 1000; }
uint32_t seconds_since_login() { return 0; }
int32_t last_interactive_login(int32_t) { return 0; }

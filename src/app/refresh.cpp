// Refresh cycle. (Placeholder.)
#include "app/bar.h"
#include "metrics/metrics.h"

Readings readings;

void refresh_tick() {}
void show_readings() {}

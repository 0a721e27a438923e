// The process census and the settling wait that the launch sequence runs after its program ends.
#pragma once
#include <stdint.h>

// Number of processes a whole-system snapshot lists now; 0 when no snapshot can be taken.
int32_t CountProcesses();
// Polls the census once a second until it is back at or below processesBefore. A census
// that failed before the start (0) gives nothing to wait for: the wait is skipped.
void WaitForProcessesToSettle(int32_t processesBefore);

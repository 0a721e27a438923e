// The waits for what the launched program leaves running after its own process has ended:
// the job that holds all its descendants, or the process census where there is no job.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// Number of processes a whole-system snapshot lists now; 0 when no snapshot can be taken.
int32_t CountProcesses();
// Polls the census once a second until it is back at or below processesBefore. A census
// that failed before the start (0) gives nothing to wait for: the wait is skipped.
void WaitForProcessesToSettle(int32_t processesBefore);
// Polls the job once a second until no process is active in it: exactly the program's own
// descendants, however many other programs start or end meanwhile. A job that cannot be
// asked hands over to the census wait.
void WaitForEmptyJob(HANDLE job, int32_t processesBefore);

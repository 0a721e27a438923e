// Test-only fault injection for the POSIX stand-ins: makes chosen calls fail so that tests
// reach every read, write and creation status. Has no effect on Windows, where the system
// calls are used directly.
#pragma once
#include <stdint.h>

// Whether the switch below reaches the file calls: only the POSIX stand-ins consult it, so
// tests of injected faults skip themselves on Windows.
#ifdef _WIN32
constexpr bool FaultsAvailable = false;
#else
constexpr bool FaultsAvailable = true;
#endif

enum TFaultCall : int {
  FaultReadFile,
  FaultWriteFile,
  FaultCreateFile,
  FaultCreateDirectory,
  FaultSetFilePointer,
  FaultDeleteFile,  // fails with ERROR_SHARING_VIOLATION, as for a file another process holds open
  FaultMoveFile,    // fails with ERROR_ACCESS_DENIED
  FaultCreateThread,  // fails with ERROR_NOT_ENOUGH_MEMORY, as when no thread can be made
  FaultCallCount
};

struct TFaultRule {
  // The call fails (returns its failure value) once Calls more calls of this kind have
  // succeeded; -1 means never. FailRepeatedly keeps failing after the first failure.
  int32_t FailAfterCalls;
  bool FailRepeatedly;
  // WriteFile only: after this many bytes in all have been written, every later write is
  // short (writes what still fits, reports success); -1 means no limit. Models a full disk.
  int64_t ByteBudget;
};

// Clear every rule (no faults). Tests call it in their fixture's set-up and tear-down.
void FaultReset();
// Set the rule of one kind of call; the call counters start again at zero.
void FaultSet(TFaultCall call, int32_t failAfterCalls, bool failRepeatedly = false);
void FaultSetWriteBudget(int64_t bytes);
// How many calls of a kind were made since the last reset (successful or not).
int32_t FaultCallsMade(TFaultCall call);

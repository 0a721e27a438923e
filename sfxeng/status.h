// The engine's error report: status codes and the one way failures are recorded.
#pragma once
#include <stdint.h>

struct EngineState;

typedef int32_t EngineStatus;

enum : EngineStatus {
  StatusOk = 0,
  StatusDamaged = 1,
  StatusUnsupportedMethod = 2,
  StatusReadError = 3,
  StatusCannotOpen = 4,
  StatusWriteError = 5,
  StatusCannotCreate = 6,
  StatusProgressFailed = 22,
};

// Sets Status and Message; Message is the pieces joined in order (nullptr ends the list).
void SetStatus(EngineState& e, EngineStatus status, const char* piece1, const char* piece2 = nullptr,
               const char* piece3 = nullptr, const char* piece4 = nullptr);
void ClearStatus(EngineState& e);
// Sets Status alone, Message empty.
void SetStatusCode(EngineState& e, EngineStatus status);

#if defined(QB_LAUNCHER_PROGRAM)
// The launcher program answers every failure with a box of its own and never shows Message,
// so its engine records the code alone and carries none of the texts (about 1 KB).
#define SetStatus(e, status, ...) SetStatusCode(e, status)
#endif

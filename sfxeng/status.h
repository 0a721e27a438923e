// The engine's error report: status codes and the one way failures are recorded.
#pragma once
#include <stdint.h>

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
void SetStatus(EngineStatus status, const char* piece1, const char* piece2 = nullptr,
               const char* piece3 = nullptr, const char* piece4 = nullptr);
void ClearStatus();

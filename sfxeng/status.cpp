// The engine's error report: the one place that sets Status and Message.
#include "sfxeng/status.h"

#include "sfxeng/engine_state.h"

#if !defined(QB_LAUNCHER_PROGRAM)
void SetStatus(EngineState& e, EngineStatus status, const char* piece1, const char* piece2, const char* piece3,
               const char* piece4) {
  e.Report.Status = status;
  TextClear(e.Report.Message);
  const char* pieces[4] = {piece1, piece2, piece3, piece4};
  for (const char* piece : pieces) {
    if (piece == nullptr) break;
    TextAppendZ(e.Report.Message, piece);
  }
}
#endif

void SetStatusCode(EngineState& e, EngineStatus status) {
  e.Report.Status = status;
  TextClear(e.Report.Message);
}

void ClearStatus(EngineState& e) {
  e.Report.Status = StatusOk;
  TextClear(e.Report.Message);
}

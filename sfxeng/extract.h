// Internals of the extraction run, shared with the entry writer and its tests. The run's
// public part (its arguments, ranges of entries, the entry procedure) is in engine.h.
#pragma once
#include <stdint.h>
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"

void WriteEntry(EngineState& e);

// The run's statistics and the current entry's skip reason are written here only; the entry
// writer and the flush report through these. CountSkip also counts the damaged entries (a
// CRC or size mismatch, a directory with data) and, for an entry whose data was never
// decoded (password, kept file, directory with data), its declared size as done.
// SkipNone counts a skip whose cause is the run's status (a failed write, say).
void CountEntry(EngineState& e);
void CountBytes(EngineState& e, uint32_t count);
void CountSkip(EngineState& e, TSkipReason reason);
// Clears the run's copy of the current entry's record, whose strings the table is releasing.
void ForgetCurrentEntry(EngineState& e);


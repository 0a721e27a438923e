// Stream buffers: the input refill with its progress hook, the output window flush with
// CRC-32, the stored-entry copier and the bit reader's byte alignment.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"

void BuildCrcTable(EngineState& e);
// Adds count bytes to the CRC register crc (no preset, no final inversion).
uint32_t UpdateCrc(const EngineState& e, uint32_t crc, const uint8_t* bytes, int32_t count);
// The input buffer's fields (InBase, InFill, InPos, InLimit, InHeld, InStop, InBitOffset) and
// the window position are written by this unit only.
// Empties the buffered stretch, as at the start of a run.
void ResetInput(EngineState& e);
// Loads InBuffer from the package offset on (status 3 when the read fails).
void FillInputAt(EngineState& e, int32_t offset);
// Shows the decoder the buffered bytes only up to the package offset stop; bytes held beyond
// it stay for the next header, and no refill reads past it.
void LimitInput(EngineState& e, int32_t stop);
// The read position at a package offset inside the buffered stretch.
void PositionInput(EngineState& e, int32_t offset);
// The bit reader's position, in bits from InBuffer's start.
void StoreInputPosition(EngineState& e, int32_t bitPosition);
void SkipInput(EngineState& e, int32_t count);
void StoreWindowPosition(EngineState& e, int32_t position);
void RefillInput(EngineState& e);
// Resets the output side for a new entry: empty window and history, CRC preset, no bytes out.
void BeginEntryOutput(EngineState& e);
// Ends the entry's output: the CRC register becomes the entry's CRC-32 (the final inversion).
void FinishEntryOutput(EngineState& e);
// The progress procedure is next due ProgressIntervalMs from now.
void StartProgressClock(EngineState& e);
// Writes the window's unwritten bytes (never past the entry's declared size, which sets
// OutputOverrun), adds them to the CRC and the counts, and slides the window when it is full.
void FlushWindow(EngineState& e);
// False once a status is set or the entry has gone past its declared size.
bool OutputGoesOn(const EngineState& e);
// A stored entry: its bytes go from the input buffer to the output, through the CRC.
void CopyStoredEntry(EngineState& e);
void AlignInputToByte(EngineState& e);
// The output window, lent as scratch while no entry is decoded: opening a package reads the
// package's tail and its central directory through it. BeginEntryOutput starts it afresh.
inline uint8_t* IdleWindow(EngineState& e) { return e.Stream.OutWindow; }
// The opening read the package from start to its end into the idle window: the first load
// of the input may take its bytes from there (until then nothing else uses the window).
inline void NoteWindowTail(EngineState& e, int32_t start) { e.Stream.TailStart = start; }

// A stored block's count bytes: taken from the input buffer into the window behind the output
// before them (refilling whenever the input reaches InLimit), and written with it when the
// window is full or the stream ends, so that the window keeps its last HistorySize bytes as
// history. False when a refill or write set a status, the entry went past its declared size,
// or the package ends before count bytes were taken (the entry fails its check).
bool CopyStoredData(EngineState& e, uint32_t count);

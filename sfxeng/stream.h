// Stream buffers: the input refill with its progress hook, the output window flush with
// CRC-32, the stored-entry copier and the bit reader's byte alignment.
#pragma once
#include <stdint.h>

void BuildCrcTable();
// Adds count bytes to the CRC register crc (no preset, no final inversion).
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, int32_t count);
// The input buffer's fields (InBase, InFill, InPos, InLimit, InHeld, InStop, InBitOffset) and
// the window position are written by this unit only.
// Empties the buffered stretch, as at the start of a run.
void ResetInput();
// Loads InBuffer from the package offset on (status 3 when the read fails).
void FillInputAt(int32_t offset);
// Shows the decoder the buffered bytes only up to the package offset stop; bytes held beyond
// it stay for the next header, and no refill reads past it.
void LimitInput(int32_t stop);
// The read position at a package offset inside the buffered stretch.
void PositionInput(int32_t offset);
// The bit reader's position, in bits from InBuffer's start.
void StoreInputPosition(int32_t bitPosition);
void SkipInput(int32_t count);
void StoreWindowPosition(int32_t position);
void RefillInput();
// Resets the output side for a new entry: empty window and history, CRC preset, no bytes out.
void BeginEntryOutput();
// Writes the window's unwritten bytes (never past the entry's declared size, which sets
// OutputOverrun), adds them to the CRC and the counts, and slides the window when it is full.
void FlushWindow();
// False once a status is set or the entry has gone past its declared size.
bool OutputGoesOn();
void CopyStoredEntry();
void AlignInputToByte();

// Copies count bytes from the input buffer into the output window, flushing whenever the
// window fills and refilling whenever the input reaches InLimit. Returns false when a refill
// or flush set a status, or when the package ends before count bytes were copied (then the
// copied bytes stay in the window unwritten and the entry fails as shorter than declared).
bool CopyInputToWindow(uint32_t count);

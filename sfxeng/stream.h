// Stream buffers: the input refill with its progress hook, the output window flush with
// CRC-32, the stored-entry copier and the bit reader's byte alignment.
#pragma once
#include <stdint.h>

void BuildCrcTable();
// Adds count bytes to the CRC register crc (no preset, no final inversion).
uint32_t UpdateCrc(uint32_t crc, const uint8_t* bytes, int32_t count);
void RefillInput();
void FlushWindow();
void CopyStoredEntry();
void AlignInputToByte();

// Copies count bytes from the input buffer into the output window, flushing whenever the
// window fills and refilling whenever the input reaches InLimit. Returns false when a refill
// or flush set a status, or when the package ends before count bytes were copied (then the
// copied bytes stay in the window unwritten and the entry fails its CRC comparison).
bool CopyInputToWindow(uint32_t count);

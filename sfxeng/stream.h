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

// Traditional PKWARE decryption of entry data, in place in the input buffer.
#pragma once
#include <stdint.h>

void UpdateKeys(uint8_t plain);
uint8_t DecryptByte();
bool CheckEncryptionHeader();
// Decrypts count bytes of InBuffer from start on, in place, but never more than the entry's
// EncryptedRemaining bytes, which it counts down.
void DecryptSpan(int32_t start, int32_t count);

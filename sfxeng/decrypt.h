// Traditional PKWARE decryption of entry data, in place in the input buffer.
#pragma once
#include <stdint.h>

struct EngineState;

void UpdateKeys(EngineState& e, uint8_t plain);
uint8_t DecryptByte(const EngineState& e);
bool CheckEncryptionHeader(EngineState& e);
// Decrypts count bytes of InBuffer from start on, in place, but never more than the entry's
// EncryptedRemaining bytes, which it counts down.
void DecryptSpan(EngineState& e, int32_t start, int32_t count);

// Traditional PKWARE decryption of entry data, in place in the input buffer.
#pragma once
#include <stdint.h>

struct EngineState;

void UpdateKeys(EngineState& e, uint8_t plain);
uint8_t DecryptByte(const EngineState& e);
// Starts the decryption of an entry: the keys from the run's password, dataSize bytes to
// decrypt behind the header, and whether the 12-byte header passes the check byte.
bool CheckEncryptionHeader(EngineState& e, const uint8_t* header, uint32_t dataSize);
// Decrypts count bytes of InBuffer from start on, in place, but never more than the entry's
// EncryptedRemaining bytes, which it counts down.
void DecryptSpan(EngineState& e, int32_t start, int32_t count);
// Wipes the three keys, which are derived from the password.
void ForgetKeys(EngineState& e);

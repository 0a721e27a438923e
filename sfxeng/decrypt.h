// Traditional PKWARE decryption of entry data, in place in the input buffer.
#pragma once
#include <stdint.h>

void UpdateKeys(uint8_t plain);
uint8_t DecryptByte();
bool CheckEncryptionHeader();
void DecryptSpan();
void DecryptToDescriptor();

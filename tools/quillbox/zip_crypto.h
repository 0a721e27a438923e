// The traditional PKWARE encryption of ZIP entries, encrypting side, as `zip -P` writes it:
// the three keys, the 12-byte encryption header with its check byte, and the data.
#pragma once
#include <stdint.h>

#include <string>

#include "tools/quillbox/password.h"

// Turns data (the entry's bytes after compression) into what the archive stores: a 12-byte
// header of 11 bytes from the system's random source and the check byte, then the data,
// all encrypted with keys from password. checkByte is the high byte of the entry's CRC-32,
// as a reader expects when the sizes stand in the local header (flag bit 3 clear). Throws
// PackError when the random source fails.
void EncryptEntryData(const TPassword& password, uint8_t checkByte, std::string& data);

// What `pack --encrypt` says once, on stderr: the cipher is weak, and the launcher never
// decrypts, so such a package starts nothing.
extern const char WeakCipherWarning[];

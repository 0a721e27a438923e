// Traditional PKWARE decryption: the three cipher keys, the password test against an entry's
// encryption header, and in-place decryption of entry data as it arrives in the input buffer.
#include "sfxeng/decrypt.h"
#include "sfxeng/engine_state.h"

void UpdateKeys(EngineState& e, uint8_t plain) {
  e.Cipher.Key0 = e.Stream.CrcTable[(e.Cipher.Key0 ^ plain) & 0xFF] ^ (e.Cipher.Key0 >> 8);
  e.Cipher.Key1 = (e.Cipher.Key1 + (e.Cipher.Key0 & 0xFF)) * 134775813u + 1;
  e.Cipher.Key2 = e.Stream.CrcTable[(e.Cipher.Key2 ^ (e.Cipher.Key1 >> 24)) & 0xFF] ^ (e.Cipher.Key2 >> 8);
}

uint8_t DecryptByte(const EngineState& e) {
  uint32_t t = (e.Cipher.Key2 & 0xFFFF) | 2;
  return (uint8_t)(((t * (t ^ 1)) >> 8) & 0xFF);
}

static void DecryptInPlace(EngineState& e, uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t plain = (uint8_t)(bytes[i] ^ DecryptByte(e));
    UpdateKeys(e, plain);
    bytes[i] = plain;
  }
}

bool CheckEncryptionHeader(EngineState& e, const uint8_t* header, uint32_t dataSize) {
  e.Cipher.EncryptedRemaining = (int32_t)dataSize;
  e.Cipher.Key0 = 0x12345678u;
  e.Cipher.Key1 = 0x23456789u;
  e.Cipher.Key2 = 0x34567890u;
  if (e.Run.PasswordLength == 0) return false;
  for (int32_t i = 0; i < e.Run.PasswordLength; ++i) UpdateKeys(e, (uint8_t)e.Run.Password[i]);
  // Decrypted on a copy, which is wiped: the buffer keeps the header as read.
  uint8_t plain[12];
  for (int32_t i = 0; i < 12; ++i) plain[i] = header[i];
  DecryptInPlace(e, plain, 12);
  // One check byte only: the high byte of the CRC, or of the time word when the CRC is
  // not known before the data (it then follows in a data descriptor).
  uint8_t check = (e.Run.LocalHeader.Flags & ZipFlagDescriptor) ? (uint8_t)(e.Run.LocalHeader.DosTime >> 8)
                                              : (uint8_t)(e.Run.LocalHeader.Crc32 >> 24);
  bool fits = plain[11] == check;
  volatile uint8_t* wipe = plain;
  for (int32_t i = 0; i < 12; ++i) wipe[i] = 0;
  return fits;
}

// The entry's compressed size is known before its data is read (a streamed entry's comes
// from the central directory), so exactly CompressedSize - 12 bytes are decrypted, however
// the buffer loads fall: a descriptor and the entries behind the data stay as read.
void DecryptSpan(EngineState& e, int32_t start, int32_t count) {
  uint32_t n = (uint32_t)e.Cipher.EncryptedRemaining;
  if ((uint32_t)count < n) n = (uint32_t)count;
  if (n == 0) return;
  // The count is unsigned here as in the comparison above: a compressed size of 2 GiB or
  // more reads negative as a signed number and must not overflow on the way down.
  e.Cipher.EncryptedRemaining = (int32_t)((uint32_t)e.Cipher.EncryptedRemaining - n);
  DecryptInPlace(e, e.Stream.InBuffer + start, (int32_t)n);
}

// Through a volatile pointer, so that the compiler keeps the stores although nothing reads
// the keys again.
void ForgetKeys(EngineState& e) {
  volatile uint32_t* keys[3] = {&e.Cipher.Key0, &e.Cipher.Key1, &e.Cipher.Key2};
  for (volatile uint32_t* key : keys) *key = 0;
}

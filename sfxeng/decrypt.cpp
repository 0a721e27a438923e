// Traditional PKWARE decryption: the three cipher keys, the password test against an entry's
// encryption header, and in-place decryption of entry data as it arrives in the input buffer.
#include "sfxeng/decrypt.h"
#include "sfxeng/engine_state.h"

// Data-descriptor signature 'P' 'K' 7 8 and the descriptor's size field offset.
constexpr uint32_t DescriptorSignature = 0x08074B50u;
constexpr int32_t DescriptorSizeOffset = 12;
constexpr int32_t DescriptorLength = 16;

static uint32_t WordAt(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

void UpdateKeys(uint8_t plain) {
  EngineState& e = Engine;
  e.Key0 = e.CrcTable[(e.Key0 ^ plain) & 0xFF] ^ (e.Key0 >> 8);
  e.Key1 = (e.Key1 + (e.Key0 & 0xFF)) * 134775813u + 1;
  e.Key2 = e.CrcTable[(e.Key2 ^ (e.Key1 >> 24)) & 0xFF] ^ (e.Key2 >> 8);
}

uint8_t DecryptByte() {
  uint32_t t = (Engine.Key2 & 0xFFFF) | 2;
  return (uint8_t)(((t * (t ^ 1)) >> 8) & 0xFF);
}

static void DecryptInPlace(uint8_t* bytes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    uint8_t plain = (uint8_t)(bytes[i] ^ DecryptByte());
    UpdateKeys(plain);
    bytes[i] = plain;
  }
}

bool CheckEncryptionHeader() {
  EngineState& e = Engine;
  e.Key0 = 0x12345678u;
  e.Key1 = 0x23456789u;
  e.Key2 = 0x34567890u;
  if (e.PasswordLength == 0) return false;
  for (int32_t i = 0; i < e.PasswordLength; ++i) UpdateKeys((uint8_t)e.Password[i]);
  DecryptInPlace(e.EncryptionHeader, 12);
  // One check byte only: the high byte of the CRC, or of the time word when the CRC is
  // not known before the data (it then follows in a data descriptor).
  uint8_t check = (e.LocalHeader.Flags & 0x8) ? (uint8_t)(e.LocalHeader.DosTime >> 8)
                                              : (uint8_t)(e.LocalHeader.Crc32 >> 24);
  return e.EncryptionHeader[11] == check;
}

void DecryptSpan() {
  EngineState& e = Engine;
  uint32_t n = (uint32_t)e.EncryptedRemaining;
  if ((uint32_t)e.DecryptCount < n) n = (uint32_t)e.DecryptCount;
  if (n == 0) return;
  // The count is unsigned here as in the comparison above: a compressed size of 2 GiB or
  // more reads negative as a signed number and must not overflow on the way down.
  e.EncryptedRemaining = (int32_t)((uint32_t)e.EncryptedRemaining - n);
  DecryptInPlace(e.InBuffer + e.DecryptStart, (int32_t)n);
}

void DecryptToDescriptor() {
  EngineState& e = Engine;
  if (e.DecryptCount <= 0) return;
  int32_t end = e.DecryptStart + e.DecryptCount;
  for (int32_t p = e.DecryptStart; p < end; ++p) {
    // A descriptor counts only when all of its bytes lie in the filled part of the buffer.
    if (p + DescriptorLength <= e.InFill && WordAt(e.InBuffer + p) == DescriptorSignature &&
        (int32_t)WordAt(e.InBuffer + p + DescriptorSizeOffset) == e.LocalHeader.UncompressedSize)
      return;
    uint8_t plain = (uint8_t)(e.InBuffer[p] ^ DecryptByte());
    UpdateKeys(plain);
    e.InBuffer[p] = plain;
  }
}

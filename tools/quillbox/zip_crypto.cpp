// The traditional PKWARE cipher for `quillbox pack --encrypt`: key schedule and stream as
// the ZIP format defines them, applied to the encryption header and the compressed data.
// It is weak (known-plaintext attacks recover the keys); it keeps out only a casual reader.
#include "tools/quillbox/zip_crypto.h"

#include <zlib.h>

#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/secret_os.h"

namespace {

constexpr size_t EncryptionHeaderLength = 12;

struct TZipKeys {
  uint32_t Key0 = 0x12345678u;
  uint32_t Key1 = 0x23456789u;
  uint32_t Key2 = 0x34567890u;
};

// zlib's table is the reflected CRC-32 table the key schedule is defined over.
const z_crc_t* Table() {
  static const z_crc_t* table = get_crc_table();
  return table;
}

void UpdateKeys(TZipKeys& k, uint8_t plain) {
  const z_crc_t* crc = Table();
  k.Key0 = (uint32_t)crc[(k.Key0 ^ plain) & 0xFF] ^ (k.Key0 >> 8);
  k.Key1 = (k.Key1 + (k.Key0 & 0xFF)) * 134775813u + 1;
  k.Key2 = (uint32_t)crc[(k.Key2 ^ (k.Key1 >> 24)) & 0xFF] ^ (k.Key2 >> 8);
}

uint8_t StreamByte(const TZipKeys& k) {
  uint32_t t = (k.Key2 & 0xFFFF) | 2;
  return (uint8_t)(((t * (t ^ 1)) >> 8) & 0xFF);
}

// Encrypting a byte: the key stream masks it, then the plain byte drives the keys on.
void EncryptInPlace(TZipKeys& k, uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t plain = bytes[i];
    bytes[i] = (uint8_t)(plain ^ StreamByte(k));
    UpdateKeys(k, plain);
  }
}

}  // namespace

const char WeakCipherWarning[] =
    "quillbox pack: warning: --encrypt uses the traditional ZIP encryption, which is weak: it\n"
    "  keeps out only the casual reader. The launcher never decrypts (it has no password), so\n"
    "  this package starts nothing when it is run: it is a password-protected archive for\n"
    "  'quillbox extract --password'.\n";

void EncryptEntryData(const TPassword& password, uint8_t checkByte, std::string& data) {
  uint8_t header[EncryptionHeaderLength];
  if (!FillFromSystemRandom(header, EncryptionHeaderLength - 1))
    throw PackError("the system's random source failed; nothing is encrypted without it");
  header[EncryptionHeaderLength - 1] = checkByte;
  // The keys stand for the password: they are wiped with it, on every way out.
  struct TKeysWiped {
    TZipKeys Keys;
    ~TKeysWiped() { WipeSecret(&Keys, sizeof Keys); }
  } k;
  for (size_t i = 0; i < password.Length; ++i) UpdateKeys(k.Keys, (uint8_t)password.Chars[i]);
  EncryptInPlace(k.Keys, header, EncryptionHeaderLength);
  data.insert(0, reinterpret_cast<const char*>(header), EncryptionHeaderLength);
  EncryptInPlace(k.Keys, reinterpret_cast<uint8_t*>(data.data()) + EncryptionHeaderLength,
                 data.size() - EncryptionHeaderLength);
}

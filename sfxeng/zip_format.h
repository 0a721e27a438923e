// The ZIP format as the engine and the host tool both read and write it: the signatures and
// flag bits of its records, the package's settings trailer, and the little-endian loads and
// stores of their fields, byte by byte, so that they need no alignment and mean the same on
// any processor. No standard library: the launcher program compiles it too.
#pragma once
#include <stdint.h>

constexpr uint32_t ZipLocalSignature = 0x04034B50u;
constexpr uint32_t ZipCentralSignature = 0x02014B50u;
constexpr uint32_t ZipEndSignature = 0x06054B50u;
constexpr uint32_t ZipDescriptorSignature = 0x08074B50u;
constexpr uint32_t Zip64LocatorSignature = 0x07064B50u;
constexpr uint32_t Zip64EndSignature = 0x06064B50u;

// General-purpose flag bits of the local and central headers.
constexpr uint16_t ZipFlagEncrypted = 0x0001;
constexpr uint16_t ZipFlagDescriptor = 0x0008;  // CRC and sizes (also) follow the data
constexpr uint16_t ZipFlagUtf8 = 0x0800;

// The settings trailer: three words before the central directory, each XOR the time word of
// the last central-directory header. The first must unscramble to the marker the package
// builder writes; bit 1 of the second asks before launching; the third is the launch index.
constexpr uint16_t TrailerMarker = 0x5851;
constexpr int32_t TrailerSize = 6;
constexpr uint16_t OptionConfirmLaunch = 0x0002;

inline uint16_t LoadLe16(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }

inline uint32_t LoadLe32(const uint8_t* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

inline void StoreLe16(uint8_t* at, uint16_t value) {
  at[0] = (uint8_t)(value & 0xFF);
  at[1] = (uint8_t)(value >> 8);
}

inline void StoreLe32(uint8_t* at, uint32_t value) {
  StoreLe16(at, (uint16_t)(value & 0xFFFF));
  StoreLe16(at + 2, (uint16_t)(value >> 16));
}

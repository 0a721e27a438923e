// Little-endian reads of the package's multi-byte fields, byte by byte, so that they need
// no alignment and mean the same on any processor.
#pragma once
#include <stdint.h>

inline uint16_t LoadLe16(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }

inline uint32_t LoadLe32(const uint8_t* at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

// Test support: builds package bytes (stub, entries, trailer, central directory, end record)
// with knobs for every field, so tests can make well-formed and damaged packages alike.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

namespace qbtest {

constexpr uint16_t TrailerMarker = 0x5851;

struct FixtureEntry {
  std::string Name;                    // the stored name (central directory and local header)
  std::string Data;                    // the uncompressed bytes
  uint16_t Method = 0;                 // 0 stored, 8 raw deflate by zlib; others stored as given
  int Level = 9;                       // zlib level for method 8
  int Strategy = 0;                    // zlib strategy for method 8 (Z_DEFAULT_STRATEGY)
  std::optional<std::string> Compressed;  // use these bytes as the entry's data instead
  uint16_t DosDate = 0x5A21;           // 2025-01-01
  uint16_t DosTime = 0x6000;           // 12:00:00
  uint16_t Flags = 0;                  // extra general-purpose flags to set
  std::optional<uint32_t> Crc;         // CRC written into the headers (default: the real one)
  bool DataDescriptor = false;         // flag bit 3: zero CRC/sizes in the local header, descriptor after data
  bool DescriptorSignature = true;     // the descriptor begins with 0x08074B50
  std::string Password;                // non-empty: traditional encryption with this password
  std::optional<std::string> LocalName;   // a different name in the local header
  std::optional<uint32_t> LocalSignature; // a different local header signature
  std::optional<int32_t> LocalUncompressedSize;  // override the local header's size
  std::optional<uint32_t> LocalCompressedSize;   // override the local header's compressed size
  std::string LocalExtra;
  std::string CentralExtra;
  std::string CentralComment;
  uint32_t ExternalAttributes = 0;
  std::optional<uint32_t> CentralSignature;
  std::optional<uint16_t> CentralNameLength;  // lie about the name length
};

struct FixtureOptions {
  std::string Stub = std::string("MZ fixture stub\0\1\2\3", 20);
  uint16_t Marker = TrailerMarker;
  uint16_t OptionWord = 0;              // bit 1: confirm launch
  uint16_t LaunchIndex = 0;
  std::optional<uint16_t> TrailerKey;   // default: the last central header's time word
  bool WriteTrailer = true;
  std::string ArchiveComment;
  std::optional<uint16_t> EntryCount;   // what the end record claims
  std::optional<uint32_t> DirectoryOffset;  // what the end record claims
  std::optional<uint32_t> DirectorySize;    // what the end record claims (default: the real size)
  std::vector<int> DataOrder;           // order in which entry data is laid out (default 0..n-1)
  std::string AfterEndRecord;           // bytes appended after the end record and comment
};

struct BuiltPackage {
  std::string Bytes;
  std::vector<uint32_t> LocalHeaderOffsets;  // per entry, in the entries' order
  uint32_t DirectoryOffset = 0;
  uint32_t EndRecordOffset = 0;
};

// The fixture entry the tests start from: a name, its data and the method (0 stored, 8 raw
// deflate by zlib); every other knob at its default.
FixtureEntry MakeEntry(const std::string& name, const std::string& data, uint16_t method = 0);

BuiltPackage BuildPackage(const std::vector<FixtureEntry>& entries, const FixtureOptions& options = {});
std::string RawDeflate(const std::string& data, int level = 9, int strategy = 0);
uint32_t Crc32(const std::string& data);
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, uint32_t seed);

}  // namespace qbtest

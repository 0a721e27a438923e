// Test support for the inflate area: runs one entry's data through the engine's real path
// (input buffer loaded from a package file, refills, window flushes into a real output file)
// without the extraction run, and builds DEFLATE bit streams by hand.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sfxeng/engine_state.h"

namespace qbinflate {

struct Outcome {
  int32_t Status = 0;
  bool Ended = false;  // the stream ended with its final block (InflateEntry's verdict)
  std::string Message;
  std::string Output;  // the bytes the flushes wrote (empty in TestOnly mode)
  uint32_t Crc = 0;    // finished: the register xor 0xFFFFFFFF
  int32_t OutCount = 0;
  int32_t BytesProcessed = 0;
};

struct EntryRun {
  std::string Package;      // the whole package file
  int32_t DataOffset = 0;   // where the entry's data begins in it
  int32_t Size = 0;         // the local header's uncompressed size
  uint16_t Method = 8;      // 0 stored, 8 deflated
  bool TestOnly = false;
  TProgressProc Progress = nullptr;
  bool ForceProgress = false;  // make the first refill's progress step due
  void (*BeforeDecode)() = nullptr;  // runs after the set-up, just before the decoder (faults)
};

// Starts the engine once per process (CRC and fixed tables).
void StartEngineOnce();
Outcome RunEntry(const EntryRun& run);

// A package (stub, one entry, central directory) holding data as the entry's bytes; the
// entry's data offset is returned through dataOffset.
std::string PackageWith(const std::string& entryData, int32_t& dataOffset);
// Decodes a raw deflate stream through the engine with the given declared size.
Outcome Inflate(const std::string& stream, int32_t size, bool testOnly = false);

// DEFLATE bits, least significant first. Huffman codes are given most significant bit first,
// as RFC 1951 writes them, and go out in that order.
struct BitWriter {
  std::string Bytes;
  uint32_t Pending = 0;
  int PendingBits = 0;
  void Put(uint32_t value, int count);
  void PutCode(uint32_t code, int length);
  void AlignToByte();
  std::string Finish();
};

// RFC 1951 3.2.2 canonical codes for a length list (the reference, not the engine's).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// Fixed-code helpers.
void PutFixedLiteral(BitWriter& w, int symbol);  // 0..287, any symbol's fixed code
void PutFixedLength(BitWriter& w, int length);   // 3..258 as symbol and extra bits
void PutFixedDistance(BitWriter& w, int distance);  // 1..32768 as code and extra bits
void PutFixedBlock(BitWriter& w, bool final, const std::string& literals);

// One code-length code symbol with its extra bits.
struct CodeLengthSymbol {
  int Symbol;
  uint32_t Extra;
};
// The code-length symbols that write these lengths one by one (no repeats).
std::vector<CodeLengthSymbol> PlainLengths(const std::vector<int>& lengths);

// The header of a dynamic block: HLIT, HDIST, the code-length code (19 lengths in symbol
// order) and the code-length symbols. Returns nothing; the caller then writes symbols with
// the canonical codes of its literal/length and distance lengths.
void PutDynamicHeader(BitWriter& w, bool final, int hlit, int hdist, const std::vector<int>& codeLengthLengths,
                      const std::vector<CodeLengthSymbol>& symbols);
// A complete code-length code giving every one of the 19 symbols a code (13 of 4 bits, 6 of 5).
std::vector<int> AllCodeLengthCodes();

}  // namespace qbinflate

// Test support for the inflate area: the engine run of one entry and the bit writer.
#include "tests/inflate/engine_harness.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/inflate.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"
#include "tests/support/entry_setup.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace qbinflate {

// The flag is a function-local static, so EngineStartup runs on the first call only; later runs
// reuse the same global Engine with whatever state the previous one left.
void StartEngineOnce() {
  static bool started = false;
  if (!started) {
    EngineStartup(Engine);
    started = true;
  }
}

// Builds a real package file, points the global Engine at it, decodes one entry and copies the
// results out before the temporary directory goes. A set-up failure is recorded with ADD_FAILURE
// and returns an Outcome with nothing filled in.
Outcome RunEntry(const EntryRun& run) {
  StartEngineOnce();
  qbtest::TempDir dir;
  std::string packagePath = dir / "PACKAGE.EXE";
  std::string outputPath = dir / "OUT.BIN";
  Outcome outcome;
  if (!qbtest::WriteWholeFile(packagePath, run.Package)) {
    ADD_FAILURE() << "cannot write " << packagePath;
    return outcome;
  }
  HANDLE package = CreateFileA(packagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (package == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << packagePath;
    return outcome;
  }
  // What the extraction run and the entry writer leave: the buffer loaded at the entry's
  // data, the output side reset.
  qbtest::PrepareEntryDecode(Engine, package, run.DataOffset, run.Method, run.Size, run.TestOnly);
  TextAssignZ(Engine.Package.PackagePath, packagePath.c_str());
  Engine.Run.ProgressProc = run.Progress;
  // Back-dating the last tick by 1000 ms makes progress look overdue from the start; otherwise a
  // short run could finish before a report falls due.
  Engine.Stream.LastProgressTick = GetTickCount() - (run.ForceProgress ? 1000u : 0u);
  Engine.Run.BytesProcessed = 0;
  TextAssignZ(Engine.Writer.EntryRelPath, "OUT.BIN");
  if (!run.TestOnly) {
    Engine.Writer.OutputHandle = CreateFileA(outputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (Engine.Writer.OutputHandle == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot create " << outputPath;
      CloseHandle(package);
      return outcome;
    }
  }
  // The hook runs after all set-up and just before decoding, so a change it makes to Engine is not
  // overwritten here.
  if (run.BeforeDecode != nullptr) run.BeforeDecode();
  if (run.Method == 0) {
    CopyStoredEntry(Engine);
    // The stored path has no end result to pass on, so reaching this point counts as ended; Status
    // still tells whether it went well.
    outcome.Ended = true;
  } else {
    outcome.Ended = InflateEntry(Engine);
  }
  outcome.Status = Engine.Report.Status;
  outcome.Message = Engine.Report.Message.Chars;
  // The register is kept inverted while data passes through, and this XOR gives the CRC as zip
  // files record it.
  outcome.Crc = Engine.Stream.Crc ^ 0xFFFFFFFFu;
  outcome.OutCount = Engine.Stream.EntryOutCount;
  outcome.BytesProcessed = Engine.Run.BytesProcessed;
  if (!run.TestOnly) {
    // The handle was opened with share mode 0, so it must be closed before the file can be opened
    // again for reading.
    CloseHandle(Engine.Writer.OutputHandle);
    Engine.Writer.OutputHandle = nullptr;
    outcome.Output = qbtest::ReadWholeFile(outputPath);
  }
  CloseHandle(package);
  Engine.Package.PackageHandle = nullptr;
  return outcome;
}

std::string PackageWith(const std::string& entryData, int32_t& dataOffset) {
  qbtest::FixtureEntry entry;
  entry.Name = "ENTRY.BIN";
  entry.Method = 8;
  entry.Compressed = entryData;
  qbtest::BuiltPackage built = qbtest::BuildPackage({entry});
  // Entry data follows the 30 fixed bytes of the local header and the name: for the nine
  // characters here, 39 bytes past the header's start.
  dataOffset = static_cast<int32_t>(built.LocalHeaderOffsets[0] + 30 + entry.Name.size());
  return built.Bytes;
}

// PackageWith fills run.DataOffset through its reference parameter while returning the package
// bytes.
Outcome Inflate(const std::string& stream, int32_t size, bool testOnly) {
  EntryRun run;
  run.Package = PackageWith(stream, run.DataOffset);
  run.Size = size;
  run.TestOnly = testOnly;
  return RunEntry(run);
}

// Packs bits from the lowest up, as deflate stores plain numbers. Put(1, 1) then Put(1, 2) leaves
// Pending at 3 with three bits used. A count of 0 writes nothing.
void BitWriter::Put(uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    Pending |= ((value >> i) & 1u) << PendingBits;
    if (++PendingBits == 8) {
      Bytes += static_cast<char>(Pending);
      Pending = 0;
      PendingBits = 0;
    }
  }
}

// Huffman codes go into the stream highest bit first, the reverse of Put, hence one bit at a time.
void BitWriter::PutCode(uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
}

void BitWriter::AlignToByte() {
  // Without the test, a stream already on a byte boundary would gain a whole zero byte.
  if (PendingBits > 0) Put(0, 8 - PendingBits);
}

std::string BitWriter::Finish() {
  AlignToByte();
  return Bytes;
}

// Gives codes in order of length, then of symbol. Lengths {2, 1, 3, 3} yield 2, 0, 6, 7. Each
// length must be 0 to 15, since it indexes the arrays; whether the set is complete or
// over-subscribed is not checked.
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths) {
  int counts[16] = {};
  for (int len : lengths) ++counts[len];
  // Unused symbols must not count, or they would shift the first code of every length.
  counts[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(counts[bits - 1])) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lengths.size(), 0);
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  return codes;
}

// The fixed code's four ranges. Symbol 256, the end of block, comes out as seven zero bits.
void PutFixedLiteral(BitWriter& w, int symbol) {
  if (symbol < 144) {
    w.PutCode(0x30u + static_cast<uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    w.PutCode(0x190u + static_cast<uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    w.PutCode(static_cast<uint32_t>(symbol - 256), 7);
  } else {
    w.PutCode(0xC0u + static_cast<uint32_t>(symbol - 280), 8);
  }
}

namespace {
// Indexed by symbol minus 257. Length 258 has its own last entry without extra bits.
const int kLengthBase[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
}  // namespace

// Takes the largest base not above the length, which must be 3 to 258. Length 20 finds base 19 at
// index 12: symbol 269, then the value 1 in two extra bits.
void PutFixedLength(BitWriter& w, int length) {
  int i = 28;
  while (kLengthBase[i] > length) --i;
  if (length == 258) i = 28;
  PutFixedLiteral(w, 257 + i);
  w.Put(static_cast<uint32_t>(length - kLengthBase[i]), kLengthExtra[i]);
}

// Distances run from 1 to 32768; 0 would send the search below the table. Distance 100 gives code
// 13 (base 97) and the value 3 in five extra bits.
void PutFixedDistance(BitWriter& w, int distance) {
  int i = 29;
  while (kDistBase[i] > distance) --i;
  w.PutCode(static_cast<uint32_t>(i), 5);
  w.Put(static_cast<uint32_t>(distance - kDistBase[i]), kDistExtra[i]);
}

void PutFixedBlock(BitWriter& w, bool final, const std::string& literals) {
  w.Put(final ? 1 : 0, 1);
  w.Put(1, 2);
  // The unsigned type keeps bytes above 127 from turning into negative symbols.
  for (unsigned char c : literals) PutFixedLiteral(w, c);
  PutFixedLiteral(w, 256);
}

std::vector<CodeLengthSymbol> PlainLengths(const std::vector<int>& lengths) {
  std::vector<CodeLengthSymbol> out;
  for (int len : lengths) out.push_back({len, 0});
  return out;
}

// Thirteen codes of 4 bits and six of 5 fill the code space exactly (26/32 + 6/32), so every code
// length symbol is usable.
std::vector<int> AllCodeLengthCodes() {
  std::vector<int> lengths(19, 4);
  for (int s = 13; s < 19; ++s) lengths[s] = 5;
  return lengths;
}

// Writes the header only; the caller adds the block's data. The symbols are not checked against
// hlit + hdist, so a caller can describe too few or too many lengths.
void PutDynamicHeader(BitWriter& w, bool final, int hlit, int hdist, const std::vector<int>& codeLengthLengths,
                      const std::vector<CodeLengthSymbol>& symbols) {
  static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  w.Put(final ? 1 : 0, 1);
  w.Put(2, 2);
  w.Put(static_cast<uint32_t>(hlit - 257), 5);
  w.Put(static_cast<uint32_t>(hdist - 1), 5);
  // All 19 lengths are sent, zeros included, so the count field is fixed at 15.
  w.Put(19 - 4, 4);
  for (int i = 0; i < 19; ++i) w.Put(static_cast<uint32_t>(codeLengthLengths[order[i]]), 3);
  std::vector<uint32_t> codes = CanonicalCodes(codeLengthLengths);
  for (const CodeLengthSymbol& s : symbols) {
    w.PutCode(codes[s.Symbol], codeLengthLengths[s.Symbol]);
    // Extra is the raw field, not the repeat count: for symbol 16, 0 means three repeats.
    if (s.Symbol == 16) w.Put(s.Extra, 2);
    if (s.Symbol == 17) w.Put(s.Extra, 3);
    if (s.Symbol == 18) w.Put(s.Extra, 7);
  }
}

}  // namespace qbinflate

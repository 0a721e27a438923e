// Fuzz target: one raw deflate stream as the data of a one-entry package, judged by zlib
// (raw inflate, at most MaxOutput bytes) and by the engine, which must never leave its
// buffers, and must agree with zlib's verdict:
// - where zlib decodes the stream completely, the package declaring zlib's size and CRC,
//   tested as `quillbox test` does, must pass: the engine decodes the same bytes;
// - where zlib rejects the stream, the package must fail the test even when it declares
//   exactly the size and CRC of what the engine's decoder, run alone first, produced (the
//   most favourable lie a package can tell).
// Where zlib has no verdict (the input or the output limit ends first), the decoder runs alone.
#include <stdint.h>
#include <stdio.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "fuzz/sandbox.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/inflate.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"
#include "tests/support/entry_setup.h"

using namespace qbfuzz;

namespace {

// Output limit of both decoders. Larger outputs reach no further code, they only take time.
constexpr size_t MaxOutput = 256 * 1024;
constexpr char EntryName[] = "f";

enum TZlibVerdict {
  ZlibComplete,  // the stream ended within the input and the limit
  ZlibRejected,  // invalid data within the input (Z_DATA_ERROR)
  ZlibNoVerdict, // the input or the output limit ended first
};

struct TZlibResult {
  TZlibVerdict Verdict;
  size_t Size;
  uint32_t Crc;
  const char* Message;
};

TZlibResult ZlibDecode(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(MaxOutput);
  TZlibResult result{ZlibNoVerdict, 0, 0, ""};
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return result;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  result.Size = zs.total_out;
  result.Crc = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(result.Size)));
  if (rc == Z_STREAM_END) result.Verdict = ZlibComplete;
  if (rc == Z_DATA_ERROR) {
    result.Verdict = ZlibRejected;
    result.Message = zs.msg != nullptr ? zs.msg : "";
  }
  inflateEnd(&zs);
  return result;
}

// The package, laid out here rather than by the fixture builder so that its buffer is reused
// from input to input (allocations of this size cost a fresh mapping each under ASan): a
// two-byte stub, the entry (name "f", method 8, the input as its data, the given declared
// size and CRC, time word 0), the trailer (scrambled with that time word: plain), the central
// directory and the end record.
constexpr size_t StubSize = 2;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t DataOffset = StubSize + LocalHeaderSize + sizeof EntryName - 1;

const std::string& MakePackage(const uint8_t* data, size_t size, size_t declaredSize, uint32_t declaredCrc) {
  static std::string out;
  out.clear();
  const uint32_t name = sizeof EntryName - 1;
  out += "MZ";
  AppendLe32(out, 0x04034B50u);  // local header signature
  AppendLe16(out, 20);           // version needed
  AppendLe16(out, 0);            // flags
  AppendLe16(out, 8);            // method
  AppendLe16(out, 0);            // time
  AppendLe16(out, 0);            // date
  AppendLe32(out, declaredCrc);
  AppendLe32(out, static_cast<uint32_t>(size));          // compressed size
  AppendLe32(out, static_cast<uint32_t>(declaredSize));  // uncompressed size
  AppendLe16(out, name);
  AppendLe16(out, 0);  // extra field length
  out += EntryName;
  out.append(reinterpret_cast<const char*>(data), size);
  AppendLe16(out, 0x5851);  // trailer: marker, options, launch index
  AppendLe16(out, 0);
  AppendLe16(out, 0);
  const uint32_t directory = static_cast<uint32_t>(out.size());
  AppendLe32(out, 0x02014B50u);  // central directory header signature
  AppendLe16(out, 20);           // version made by
  AppendLe16(out, 20);           // version needed
  AppendLe16(out, 0);            // flags
  AppendLe16(out, 8);            // method
  AppendLe16(out, 0);            // time
  AppendLe16(out, 0);            // date
  AppendLe32(out, declaredCrc);
  AppendLe32(out, static_cast<uint32_t>(size));
  AppendLe32(out, static_cast<uint32_t>(declaredSize));
  AppendLe16(out, name);
  AppendLe16(out, 0);  // extra field length
  AppendLe16(out, 0);  // comment length
  AppendLe16(out, 0);  // disk number start
  AppendLe16(out, 0);  // internal attributes
  AppendLe32(out, 0);  // external attributes
  AppendLe32(out, StubSize);  // local header offset
  out += EntryName;
  const uint32_t directorySize = static_cast<uint32_t>(out.size()) - directory;
  AppendLe32(out, 0x06054B50u);  // end record signature
  AppendLe16(out, 0);            // this disk
  AppendLe16(out, 0);            // disk of the central directory
  AppendLe16(out, 1);            // entries on this disk
  AppendLe16(out, 1);            // entries
  AppendLe32(out, directorySize);
  AppendLe32(out, directory);
  AppendLe16(out, 0);  // comment length
  return out;
}

struct TEngineOutput {
  size_t Size;
  uint32_t Crc;
};

// The block decoder alone on the entry's data, told to expect declaredSize bytes. The
// output is what the decoder produced, flushed or still pending in the window.
TEngineOutput DecodeAlone(size_t declaredSize) {
  HANDLE file = CreateFileA(ScratchPaths().Package.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open %s\n", ScratchPaths().Package.c_str());
    __builtin_trap();
  }
  qbtest::PrepareEntryDecode(Engine, file, static_cast<int32_t>(DataOffset), 8, static_cast<int32_t>(declaredSize), true);
  InflateEntry(Engine);
  CloseHandle(file);
  int32_t pending = Engine.Stream.WinPos - Engine.Stream.WinFlushed;
  if (pending < 0) pending = 0;
  uint32_t crc = UpdateCrc(Engine, Engine.Stream.Crc, Engine.Stream.OutWindow + Engine.Stream.WinFlushed, pending) ^ 0xFFFFFFFFu;
  return {static_cast<uint32_t>(Engine.Stream.EntryOutCount) + static_cast<size_t>(pending), crc};
}

// The package tested as a whole: true when the engine reports its one entry verified.
bool PackageVerifies() {
  const Paths& paths = ScratchPaths();
  int32_t opened = OpenPackage(Engine, paths.Package.c_str());
  if (opened != 0) {
    fprintf(stderr, "a well-formed package around the stream does not open: %s\n", Engine.Report.Message.Chars);
    __builtin_trap();
  }
  EngineStatus status = ExtractEntries(Engine, paths.EngineTarget.c_str(), "", false, false, true, true, nullptr);
  CheckRun(status);
  bool verified = status == StatusOk && Engine.Run.EntriesProcessed == 1 && Engine.Run.EntriesSkipped == 0;
  ClosePackage(Engine);
  Engine.Package.PackageHandle = INVALID_HANDLE_VALUE;
  return verified;
}

void Write(const std::string& package) {
  if (!WritePackage(package.data(), package.size())) {
    fprintf(stderr, "cannot write %s\n", ScratchPaths().Package.c_str());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    EngineStartup(Engine);
    started = true;
  }
  TZlibResult zlib = ZlibDecode(data, size);
  if (zlib.Verdict == ZlibComplete) {
    // The package declares what zlib decoded; the engine's own size and CRC check must pass.
    Write(MakePackage(data, size, zlib.Size, zlib.Crc));
    if (!PackageVerifies()) {
      fprintf(stderr,
              "engine and zlib disagree: zlib decodes %zu bytes, crc %08x; the engine: status %d, %u bytes%s%s\n",
              zlib.Size, zlib.Crc, Engine.Report.Status, static_cast<uint32_t>(Engine.Stream.EntryOutCount),
              Engine.Report.Message.Length > 0 ? ", " : "", Engine.Report.Message.Chars);
      __builtin_trap();
    }
    return 0;
  }
  // Otherwise the decoder runs alone first, told to expect as much as zlib may give.
  Write(MakePackage(data, size, MaxOutput, 0));
  TEngineOutput engine = DecodeAlone(MaxOutput);
  if (zlib.Verdict == ZlibRejected) {
    Write(MakePackage(data, size, engine.Size, engine.Crc));
    if (PackageVerifies()) {
      fprintf(stderr,
              "a stream that zlib rejects (\"%s\" after %zu bytes) passes the package test as %zu bytes, "
              "crc %08x\n",
              zlib.Message, zlib.Size, engine.Size, engine.Crc);
      __builtin_trap();
    }
  }
  return 0;
}

// Fuzz target: one raw deflate stream as an entry's data, followed by as many bytes as the
// smallest central directory and end record (the stored copier never consumes a package's
// last 16 bytes). The decoder must return without leaving its buffers; and when zlib decodes
// the stream completely, the engine must give the same size and CRC-32.
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/inflate.h"
#include "sfxeng/status.h"
#include "sys/file_utils.h"
#include "tests/support/entry_setup.h"

namespace {

constexpr size_t MaxOutput = 1 << 22;

// zlib's verdict: the output size and CRC when the stream is complete and valid.
bool ZlibDecode(const uint8_t* data, size_t size, size_t& outSize, uint32_t& crc) {
  static std::vector<uint8_t> out(MaxOutput);
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  outSize = zs.total_out;
  inflateEnd(&zs);
  crc = static_cast<uint32_t>(crc32(0, out.data(), static_cast<uInt>(outSize)));
  return rc == Z_STREAM_END;
}

std::string PackagePath() {
  static std::string path = "/tmp/qb-fuzz-" + std::to_string(getpid()) + ".pkg";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    EngineStartup();
    started = true;
  }
  size_t zlibSize = 0;
  uint32_t zlibCrc = 0;
  bool zlibOk = ZlibDecode(data, size, zlibSize, zlibCrc);

  FILE* f = fopen(PackagePath().c_str(), "wb");
  if (f == nullptr) return 0;
  fputs("MZ", f);
  fwrite(data, 1, size, f);
  fputs(std::string(68, 'P').c_str(), f);
  fclose(f);
  HANDLE package = CreateFileA(PackagePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (package == INVALID_HANDLE_VALUE) return 0;
  // The stream starts behind the two stub bytes written above.
  qbtest::PrepareEntryDecode(package, 2, 8,
                             zlibOk ? static_cast<int32_t>(zlibSize) : static_cast<int32_t>(MaxOutput), true);
  InflateEntry();
  CloseHandle(package);
  uint32_t crc = Engine.Crc ^ 0xFFFFFFFFu;
  if (zlibOk) {
    if (Engine.Status != 0 || Engine.EntryOutCount != static_cast<int32_t>(zlibSize) || crc != zlibCrc) {
      fprintf(stderr, "engine and zlib disagree: status %d, %d bytes (zlib %zu), crc %08x (zlib %08x)\n",
              Engine.Status, Engine.EntryOutCount, zlibSize, crc, zlibCrc);
      __builtin_trap();
    }
  }
  return 0;
}

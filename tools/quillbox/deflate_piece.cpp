// The piece compressors: zlib primed with the window before the piece, and libdeflate's
// strong levels with the piece's final block reopened so that the next piece can follow it.
#include "tools/quillbox/deflate_piece.h"

#include <zlib.h>

#include <stdexcept>
#ifdef QB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// The empty stored block that ends a sync flush, after its three header bits and the
// padding to a byte: LEN 0 and NLEN 0xFFFF.
constexpr char SyncMarkerLengths[4] = {0x00, 0x00, static_cast<char>(0xFF), static_cast<char>(0xFF)};

}  // namespace

std::string DeflatePiece(const char* window, size_t windowSize, const char* data, size_t size, int level,
                         bool last) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib cannot start deflate");
  if (windowSize > 0 &&
      deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(window), static_cast<uInt>(windowSize)) != Z_OK) {
    deflateEnd(&zs);
    throw std::runtime_error("zlib cannot prime deflate");
  }
  // deflateBound does not count a sync flush's marker and its padding.
  std::string out(deflateBound(&zs, static_cast<uLong>(size)) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (!done) throw std::runtime_error("zlib deflate failed");
  return out;
}

#ifdef QB_HAVE_LIBDEFLATE

namespace {

// One compressor per thread and level: the strong levels' match finders take megabytes
// and time to set up, too much for every piece.
struct StrongCompressor {
  int Level = 0;
  libdeflate_compressor* Compressor = nullptr;
  ~StrongCompressor() {
    if (Compressor != nullptr) libdeflate_free_compressor(Compressor);
  }
  libdeflate_compressor* For(int level) {
    if (Compressor != nullptr && Level == level) return Compressor;
    if (Compressor != nullptr) libdeflate_free_compressor(Compressor);
    Compressor = libdeflate_alloc_compressor(level);
    Level = level;
    if (Compressor == nullptr) throw std::runtime_error("libdeflate cannot start its compressor");
    return Compressor;
  }
};

// Where the last block of a whole raw deflate stream starts and where the stream ends, in
// bits from its first byte (bits are counted from each byte's lowest). zlib decodes it a
// block at a time and stops at each block's end: there the bits it holds unused are the
// first of the next block, or after the final block the padding of the last byte (which
// it drops before it reports the stream's end).
void FindLastBlock(const std::string& stream, uint64_t& lastStart, uint64_t& end) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("zlib cannot start inflate");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  // The decoded bytes are not wanted: zlib keeps its own window, so the buffer is reused.
  static thread_local unsigned char scrap[1 << 16];
  lastStart = 0;
  end = 0;
  int rc;
  for (;;) {
    zs.next_out = scrap;
    zs.avail_out = sizeof(scrap);
    rc = inflate(&zs, Z_BLOCK);
    if (rc != Z_OK) break;
    // data_type: the bits held but not used, +64 once the final block has begun, +128 at
    // a block's end.
    if ((zs.data_type & 128) == 0) continue;
    uint64_t at = uint64_t{zs.total_in} * 8 - static_cast<uint64_t>(zs.data_type & 63);
    if ((zs.data_type & 64) == 0) {
      lastStart = at;
    } else {
      end = at;
    }
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || zs.avail_in != 0 || end == 0)
    throw std::runtime_error("libdeflate's stream does not decode");
}

}  // namespace

bool StrongLevelsAvailable() { return true; }

std::string DeflatePieceStrong(const char* data, size_t size, int level, bool last) {
  static thread_local StrongCompressor strong;
  libdeflate_compressor* c = strong.For(level);
  std::string out(libdeflate_deflate_compress_bound(c, size), '\0');
  size_t written = libdeflate_deflate_compress(c, data, size, out.data(), out.size());
  if (written == 0) throw std::runtime_error("libdeflate deflate failed");
  out.resize(written);
  if (last) return out;
  // The final block becomes an ordinary one (its first bit, BFINAL, cleared), and behind
  // its end comes the sync marker: three zero bits for a stored block that is not final,
  // zeros to the byte's end, and the empty block's lengths.
  uint64_t lastStart = 0, end = 0;
  FindLastBlock(out, lastStart, end);
  out[lastStart / 8] = static_cast<char>(out[lastStart / 8] & ~(1 << (lastStart % 8)));
  out.resize((end + 3 + 7) / 8, '\0');
  if (end % 8 != 0) out[end / 8] = static_cast<char>(out[end / 8] & ((1 << (end % 8)) - 1));
  for (uint64_t byte = end / 8 + 1; byte < out.size(); ++byte) out[byte] = 0;
  out.append(SyncMarkerLengths, sizeof(SyncMarkerLengths));
  return out;
}

#else

bool StrongLevelsAvailable() { return false; }

std::string DeflatePieceStrong(const char*, size_t, int, bool) {
  throw std::runtime_error("this build has no libdeflate for levels 10 to 12");
}

#endif

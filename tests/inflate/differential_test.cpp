// The decoder against zlib: data of many kinds and sizes, compressed by zlib as raw deflate
// at every level and with every strategy, must come back byte for byte with its CRC.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "sfxeng/zip_format.h"
#include "tests/inflate/engine_harness.h"
#include "tests/support/package_builder.h"

namespace {

using qbinflate::EntryRun;
using qbinflate::Outcome;

// Words drawn with a skewed distribution, lines of varying width: compresses like prose.
std::string TextData(size_t size, uint32_t seed) {
  static const char* words[] = {"the", "of", "and", "package", "entry", "window", "a", "to", "in", "decoder",
                                "is", "that", "for", "block", "Huffman", "stream", "length", "distance", "it",
                                "with", "as", "was", "on", "literal", "buffer", "zip", "file", "table"};
  std::string out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint32_t pick = (x % 28) * (x % 28) / 28;  // favours the first words
    out += words[pick];
    out += (x >> 27) == 0 ? ".\n" : " ";
  }
  out.resize(size);
  return out;
}

// Records of little-endian counters, small floats and short random fields, like the data of
// an executable or a database file.
std::string BinaryData(size_t size, uint32_t seed) {
  std::string noise = qbtest::RandomBytes(size / 4 + 16, seed);
  std::string out;
  uint32_t counter = seed;
  size_t n = 0;
  while (out.size() < size) {
    counter += 1 + (static_cast<unsigned char>(noise[n % noise.size()]) & 3);
    AppendLe32(out, counter);
    out += std::string(1 + (noise[(n + 1) % noise.size()] & 7), '\0');
    out += noise.substr(n % (noise.size() - 8), 3);
    n += 3;
  }
  out.resize(size);
  return out;
}

// Long runs of one byte with short breaks: many distance-1 matches of length 258.
std::string RunData(size_t size, uint32_t seed) {
  std::string noise = qbtest::RandomBytes(size / 64 + 16, seed);
  std::string out;
  size_t n = 0;
  while (out.size() < size) {
    unsigned char b = static_cast<unsigned char>(noise[n % noise.size()]);
    out += std::string(static_cast<size_t>(b) * 7 + 1, static_cast<char>(b & 0x3));
    out += noise.substr(n % (noise.size() - 4), 2);
    ++n;
  }
  out.resize(size);
  return out;
}

std::string RandomData(size_t size, uint32_t seed) { return qbtest::RandomBytes(size, seed); }

struct DataKind {
  const char* Name;
  std::string (*Make)(size_t, uint32_t);
};
const DataKind kKinds[] = {{"text", TextData}, {"binary", BinaryData}, {"runs", RunData}, {"random", RandomData}};

struct Setting {
  int Level;
  int Strategy;
  const char* Name;
};
const Setting kSettings[] = {
    {0, Z_DEFAULT_STRATEGY, "level 0"}, {1, Z_DEFAULT_STRATEGY, "level 1"}, {2, Z_DEFAULT_STRATEGY, "level 2"},
    {3, Z_DEFAULT_STRATEGY, "level 3"}, {4, Z_DEFAULT_STRATEGY, "level 4"}, {5, Z_DEFAULT_STRATEGY, "level 5"},
    {6, Z_DEFAULT_STRATEGY, "level 6"}, {7, Z_DEFAULT_STRATEGY, "level 7"}, {8, Z_DEFAULT_STRATEGY, "level 8"},
    {9, Z_DEFAULT_STRATEGY, "level 9"}, {6, Z_FILTERED, "filtered"},        {6, Z_HUFFMAN_ONLY, "huffman only"},
    {6, Z_RLE, "rle"},                  {6, Z_FIXED, "fixed"},
};
// The multi-megabyte inputs go through a few settings only, to keep the suite quick.
const Setting kLargeSettings[] = {{1, Z_DEFAULT_STRATEGY, "level 1"}, {9, Z_DEFAULT_STRATEGY, "level 9"},
                                  {6, Z_HUFFMAN_ONLY, "huffman only"}, {6, Z_FIXED, "fixed"}};
const size_t kSizes[] = {0, 1, 258, 32768, 65535, 65536, 65537, 100000};
constexpr size_t kLargeSize = 3 * 1024 * 1024 + 12345;

void ExpectRoundTrip(const std::string& data, const Setting& setting) {
  qbtest::FixtureEntry entry;
  entry.Name = "DATA.BIN";
  entry.Data = data;
  entry.Method = 8;
  entry.Level = setting.Level;
  entry.Strategy = setting.Strategy;
  qbtest::BuiltPackage built = qbtest::BuildPackage({entry});
  EntryRun run;
  run.Package = built.Bytes;
  run.DataOffset = static_cast<int32_t>(built.LocalHeaderOffsets[0] + 30 + entry.Name.size());
  run.Size = static_cast<int32_t>(data.size());
  Outcome out = qbinflate::RunEntry(run);
  EXPECT_EQ(out.Status, 0) << out.Message;
  EXPECT_EQ(out.OutCount, static_cast<int32_t>(data.size()));
  EXPECT_EQ(out.Crc, qbtest::Crc32(data));
  EXPECT_TRUE(out.Output == data) << "output differs (" << out.Output.size() << " bytes)";
}

TEST(InflateAgainstZlib, EveryKindSizeLevelAndStrategy) {
  for (const DataKind& kind : kKinds) {
    for (size_t size : kSizes) {
      std::string data = kind.Make(size, static_cast<uint32_t>(size) + 7);
      for (const Setting& setting : kSettings) {
        SCOPED_TRACE(std::string(kind.Name) + ", " + std::to_string(size) + " bytes, " + setting.Name);
        ExpectRoundTrip(data, setting);
      }
    }
  }
}

TEST(InflateAgainstZlib, MultiMegabyteInputs) {
  for (const DataKind& kind : kKinds) {
    std::string data = kind.Make(kLargeSize, 99);
    for (const Setting& setting : kLargeSettings) {
      SCOPED_TRACE(std::string(kind.Name) + ", large, " + setting.Name);
      ExpectRoundTrip(data, setting);
    }
  }
}

// Several entries' worth of zlib output with a sync flush between parts: stored blocks of
// length 0 and blocks that end in the middle of a byte.
TEST(InflateAgainstZlib, FlushedPartsAndParameterChanges) {
  std::string data = TextData(200000, 3) + BinaryData(150000, 4) + RunData(100000, 5);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string stream(deflateBound(&zs, static_cast<uLong>(data.size())) + 4096, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(&stream[0]);
  zs.avail_out = static_cast<uInt>(stream.size());
  size_t offset = 0;
  int part = 0;
  while (offset < data.size()) {
    size_t n = std::min<size_t>(data.size() - offset, 7777 + 1000 * static_cast<size_t>(part));
    zs.next_in = reinterpret_cast<Bytef*>(&data[offset]);
    zs.avail_in = static_cast<uInt>(n);
    offset += n;
    ASSERT_EQ(deflateParams(&zs, part % 10, part % 3 == 0 ? Z_FILTERED : Z_DEFAULT_STRATEGY), Z_OK);
    int flush = offset == data.size() ? Z_FINISH : (part % 2 ? Z_SYNC_FLUSH : Z_PARTIAL_FLUSH);
    ASSERT_NE(deflate(&zs, flush), Z_STREAM_ERROR);
    ++part;
  }
  stream.resize(zs.total_out);
  deflateEnd(&zs);
  Outcome out = qbinflate::Inflate(stream, static_cast<int32_t>(data.size()));
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Crc, qbtest::Crc32(data));
  EXPECT_TRUE(out.Output == data);
}

}  // namespace

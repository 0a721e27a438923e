// Hand-built DEFLATE streams for what zlib never writes: the corners of the format, the size
// rule between blocks, and every kind of bad data, which must end the entry's decoding
// quietly (no status; the entry then fails as damaged data) and never stray outside the
// engine's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/inflate/engine_harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_engine.h"

namespace {

using namespace qbinflate;

std::string Fixed(const std::string& literals) {
  BitWriter w;
  PutFixedBlock(w, true, literals);
  return w.Finish();
}

// A dynamic block from plain length lists, then symbols written with their canonical codes.
// Each symbol is {literal/length symbol, extra value, distance symbol, extra value}; a
// distance symbol of -1 means a literal or end-of-block.
struct Sym {
  int LitLen;
  uint32_t LenExtra = 0;
  int Dist = -1;
  uint32_t DistExtra = 0;
  int DistCodeOverride = -1;  // write this bit value instead of the distance's own code
};

int LengthExtraBits(int symbol) {
  static const int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  return symbol >= 257 && symbol <= 285 ? extra[symbol - 257] : 0;
}
int DistanceExtraBits(int symbol) { return symbol < 4 ? 0 : (symbol < 30 ? symbol / 2 - 1 : 0); }

void PutSymbols(BitWriter& w, const std::vector<int>& lit, const std::vector<int>& dist, const std::vector<Sym>& syms) {
  std::vector<uint32_t> litCodes = CanonicalCodes(lit);
  std::vector<uint32_t> distCodes = CanonicalCodes(dist);
  for (const Sym& s : syms) {
    w.PutCode(litCodes[s.LitLen], lit[s.LitLen]);
    w.Put(s.LenExtra, LengthExtraBits(s.LitLen));
    if (s.Dist >= 0) {
      if (s.DistCodeOverride >= 0) {
        w.Put(static_cast<uint32_t>(s.DistCodeOverride), dist[s.Dist]);
      } else {
        w.PutCode(distCodes[s.Dist], dist[s.Dist]);
      }
      w.Put(s.DistExtra, DistanceExtraBits(s.Dist));
    }
  }
}

std::string Dynamic(int hlit, const std::vector<int>& lit, const std::vector<int>& dist, const std::vector<Sym>& syms,
                    bool final = true) {
  BitWriter w;
  std::vector<int> all(lit.begin(), lit.end());
  all.insert(all.end(), dist.begin(), dist.end());
  PutDynamicHeader(w, final, hlit, static_cast<int>(dist.size()), AllCodeLengthCodes(), PlainLengths(all));
  PutSymbols(w, lit, dist, syms);
  return w.Finish();
}

// Literal/length lengths for HLIT symbols with the given nonzero lengths.
std::vector<int> Lengths(int count, std::initializer_list<std::pair<int, int>> nonzero) {
  std::vector<int> lengths(static_cast<size_t>(count), 0);
  for (auto [symbol, length] : nonzero) lengths[static_cast<size_t>(symbol)] = length;
  return lengths;
}

// zlib's raw inflate as the second opinion: whether it decodes the stream to its end, and
// what it gives.
bool ZlibDecodes(const std::string& stream, std::string& output) {
  output.assign(1 << 20, '\0');
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(output.data());
  zs.avail_out = static_cast<uInt>(output.size());
  int rc = inflate(&zs, Z_FINISH);
  output.resize(zs.total_out);
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

void ExpectZlibGives(const std::string& stream, const std::string& expected) {
  std::string output;
  EXPECT_TRUE(ZlibDecodes(stream, output)) << "zlib refuses the stream";
  EXPECT_EQ(output, expected);
}

TEST(InflateStreams, FixedBlockLiterals) {
  Outcome out = Inflate(Fixed("abc"), 3);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Output, "abc");
  EXPECT_EQ(out.Crc, qbtest::Crc32("abc"));
}

TEST(InflateStreams, FixedBlockMatches) {
  struct Case {
    const char* Name;
    int Length;
    int Distance;
  };
  // Distance 1 with length 10: eleven bytes; 258 by symbol 285 without extra bits; 257 by
  // symbol 284 with extra value 30; wide copies at distances just below and above a word.
  const Case cases[] = {{"distance 1", 10, 1}, {"symbol 285", 258, 1}, {"symbol 284 extra 30", 257, 1},
                        {"distance 7", 100, 7}, {"distance 8", 100, 8},  {"distance 9", 258, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    std::string prefix = std::string("abcdefghijk").substr(0, static_cast<size_t>(c.Distance));
    for (unsigned char ch : prefix) PutFixedLiteral(w, ch);
    PutFixedLength(w, c.Length);
    PutFixedDistance(w, c.Distance);
    PutFixedLiteral(w, 256);
    std::string expected = prefix;
    for (int i = 0; i < c.Length; ++i) expected += expected[expected.size() - static_cast<size_t>(c.Distance)];
    Outcome out = Inflate(w.Finish(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Output, expected);
  }
}

TEST(InflateStreams, Symbol284WithExtra30IsLength257) {
  BitWriter w;
  w.Put(1, 1);
  w.Put(1, 2);
  PutFixedLiteral(w, 'z');
  PutFixedLiteral(w, 284);
  w.Put(30, 5);
  PutFixedDistance(w, 1);
  PutFixedLiteral(w, 256);
  Outcome out = Inflate(w.Finish(), 258);
  EXPECT_EQ(out.Output, std::string(258, 'z'));
}

// A lone distance code of one bit is the code 0, as for RFC 1951's assignment; the 1 is no
// code (the bad cases below hold it).
TEST(InflateStreams, SingleDistanceCodeIsTheBitZero) {
  std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
  std::vector<int> dist = {1};
  std::string stream = Dynamic(258, lit, dist, {{'a'}, {257, 0, 0}, {257, 0, 0}, {257, 0, 0}, {256}});
  ExpectZlibGives(stream, std::string(10, 'a'));
  Outcome out = Inflate(stream, 10);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Output, std::string(10, 'a'));
}

// A block of literals alone needs no distance code at all.
TEST(InflateStreams, LiteralsWithoutDistanceCodes) {
  std::vector<int> lit = Lengths(257, {{'a', 1}, {256, 1}});
  std::string stream = Dynamic(257, lit, {0}, {{'a'}, {'a'}, {256}});
  ExpectZlibGives(stream, "aa");
  Outcome out = Inflate(stream, 2);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Output, "aa");
}

TEST(InflateStreams, RepeatCrossesIntoDistanceLengths) {
  // Literal/length lengths 0..257 end with 2, 2 for 256 and 257; one code 16 then repeats the
  // 2 four times, which become the lengths of distances 0..3.
  std::vector<CodeLengthSymbol> seq;
  seq.push_back({18, 97 - 11});   // 97 zeros
  seq.push_back({1, 0});          // 'a'
  seq.push_back({18, 138 - 11});  // 138 zeros
  seq.push_back({18, 20 - 11});   // 20 zeros: up to 255
  seq.push_back({2, 0});          // 256
  seq.push_back({2, 0});          // 257
  seq.push_back({16, 1});         // four more 2s: distance lengths
  BitWriter w;
  PutDynamicHeader(w, true, 258, 4, AllCodeLengthCodes(), seq);
  std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
  std::vector<int> dist = {2, 2, 2, 2};
  PutSymbols(w, lit, dist, {{'a'}, {257, 0, 0}, {257, 0, 3}, {256}});
  Outcome out = Inflate(w.Finish(), 7);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Output, "aaaaaaa");
}

TEST(InflateStreams, CompleteCodeWithFifteenBitLengths) {
  // Lengths 1, 2, ..., 14, 15, 15: complete, and the codes of 10 bits and more need the
  // second-level tables.
  std::vector<int> lit(257, 0);
  for (int s = 0; s < 14; ++s) lit[static_cast<size_t>(s)] = s + 1;
  lit[14] = 15;
  lit[256] = 15;
  std::vector<Sym> syms;
  std::string expected;
  for (int round = 0; round < 3; ++round)
    for (int s = 14; s >= 0; --s) {
      syms.push_back({s});
      expected += static_cast<char>(s);
    }
  syms.push_back({256});
  std::string stream = Dynamic(257, lit, {0}, syms);
  Outcome out = Inflate(stream, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Output, expected);
}

// Codes as long as the format allows, with their extra bits, behind 32 KB of history that a
// stored block laid down: distance codes of 9 to 15 bits with up to 13 extra bits (the
// distance table's second level), and symbols that use up the bit buffer: two literals of a
// first-level code's full width, a length of 15 bits with 5 extra bits, then a distance of 15
// bits with 13; or literals of second-level codes between them.
TEST(InflateStreams, LongCodesWithExtraBits) {
  static const int kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  std::string history = qbtest::RandomBytes(32768, 5);
  // Distances 0..13 of 1..14 bits, 14 and 29 of 15.
  std::vector<int> dist(30, 0);
  for (int d = 0; d < 14; ++d) dist[static_cast<size_t>(d)] = d + 1;
  dist[14] = dist[29] = 15;
  struct Case {
    const char* Name;
    std::vector<int> Lit;
    std::vector<std::vector<Sym>> Groups;  // symbols; a match's length is given by its symbol
  };
  std::vector<Case> cases;
  {
    // End-of-block 0, length 3 (257) 10, length 258 (285) 11.
    Case c{"long distance codes", Lengths(286, {{256, 1}, {257, 2}, {285, 2}}), {}};
    for (int d : {14, 29, 13, 12, 9, 8, 14, 29}) {
      uint32_t most = (1u << DistanceExtraBits(d)) - 1;
      c.Groups.push_back({{257, 0, d, most}, {285, 0, d, most / 3}, {257, 0, d, 0}});
    }
    cases.push_back(c);
  }
  {
    // Literals 0..8 of 1..9 bits, 'A' of 10, 'B' 11, 'C' 12, 'D' 13, end-of-block 14, and
    // lengths 227 + 0..31 (284) and 258 (285) of 15.
    Case c{"codes that use up the bit buffer",
           Lengths(286, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {'A', 10},
                         {'B', 11}, {'C', 12}, {'D', 13}, {256, 14}, {284, 15}, {285, 15}}),
           {}};
    for (int round = 0; round < 3; ++round) {
      c.Groups.push_back({{'A'}, {'A'}, {284, 31, 29, 8191}});
      c.Groups.push_back({{'A'}, {'D'}, {284, 30, 14, 63}});
      c.Groups.push_back({{'D'}, {'D'}, {'D'}, {285, 0, 29, 8000}});
      c.Groups.push_back({{'A'}, {'A'}, {'A'}, {'A'}, {284, 17, 13, 31}});
      c.Groups.push_back({{'C'}, {284, 31, 29, 8191}, {'B'}, {'A'}, {'A'}});
    }
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    BitWriter w;
    w.Put(0, 3);
    w.AlignToByte();
    w.Put(32768, 16);
    w.Put(~32768u & 0xFFFF, 16);
    for (char ch : history) w.Put(static_cast<unsigned char>(ch), 8);
    std::vector<int> all(c.Lit);
    all.insert(all.end(), dist.begin(), dist.end());
    PutDynamicHeader(w, true, 286, 30, AllCodeLengthCodes(), PlainLengths(all));
    std::vector<Sym> syms;
    std::string expected = history;
    for (const std::vector<Sym>& group : c.Groups)
      for (const Sym& s : group) {
        syms.push_back(s);
        if (s.Dist < 0) {
          expected += static_cast<char>(s.LitLen);
          continue;
        }
        int length = s.LitLen == 285 ? 258 : (s.LitLen == 284 ? 227 + static_cast<int>(s.LenExtra) : 3);
        size_t distance = static_cast<size_t>(kDistanceBase[s.Dist]) + s.DistExtra;
        for (int i = 0; i < length; ++i) expected += expected[expected.size() - distance];
      }
    syms.push_back({256});
    PutSymbols(w, c.Lit, dist, syms);
    std::string stream = w.Finish();
    ExpectZlibGives(stream, expected);
    Outcome out = Inflate(stream, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.Output, expected);
  }
}

TEST(InflateStreams, StoredBlocks) {
  // A final stored block of LEN 0 ends the stream (the BTYPE 3 after it is never read).
  BitWriter w;
  w.Put(0, 1);
  w.Put(0, 2);
  w.AlignToByte();
  w.Put(5, 16);
  w.Put(~5u & 0xFFFF, 16);
  for (char c : std::string("hello")) w.Put(static_cast<unsigned char>(c), 8);
  PutFixedBlock(w, false, "!");
  w.Put(1, 1);
  w.Put(0, 2);
  w.AlignToByte();
  w.Put(0, 16);
  w.Put(0xFFFF, 16);
  w.Put(7, 3);
  std::string stream = w.Finish();
  ExpectZlibGives(stream, "hello!");
  Outcome complete = Inflate(stream, 6);
  EXPECT_EQ(complete.Status, 0);
  EXPECT_EQ(complete.Output, "hello!");
  // Declared one byte longer: the LEN 0 final block ends the stream short of it. What the
  // stream holds is written; the count shows the shortfall, which fails the entry's check.
  Outcome shortOne = Inflate(stream, 7);
  EXPECT_EQ(shortOne.Status, 0);
  EXPECT_EQ(shortOne.OutCount, 6);
  EXPECT_EQ(shortOne.Output, "hello!");
}

// Output stops at the declared size inside a block; blocks are read up to the final one
// whatever the size, so damage behind the declared end is still found.
TEST(InflateStreams, OutputStopsAtTheDeclaredSize) {
  Outcome cut = Inflate(Fixed("abcdef"), 2);
  EXPECT_EQ(cut.Status, 0);
  EXPECT_EQ(cut.Output, "ab");
  EXPECT_EQ(cut.OutCount, 2);
  EXPECT_TRUE(Engine.Stream.OutputOverrun);

  BitWriter w;
  PutFixedBlock(w, false, "abcdef");
  w.Put(7, 3);  // BTYPE 3 behind the size: read, and bad data
  Outcome longer = Inflate(w.Finish(), 6);
  EXPECT_EQ(longer.Status, 0);
  EXPECT_FALSE(longer.Ended);

  // Size 0 still reads the final block: an empty file is the empty block 03 00.
  Outcome empty = Inflate(std::string("\x03\x00", 2), 0);
  EXPECT_EQ(empty.Status, 0);
  EXPECT_EQ(empty.OutCount, 0);
  EXPECT_FALSE(Engine.Stream.OutputOverrun);
  EXPECT_EQ(empty.Crc, 0u);
  EXPECT_TRUE(empty.Ended);
  BitWriter damaged;
  damaged.Put(7, 3);
  Outcome reserved = Inflate(damaged.Finish(), 0);
  EXPECT_EQ(reserved.Status, 0);
  EXPECT_FALSE(reserved.Ended);
}

TEST(InflateStreams, StreamEndingEarlyIsShortOfItsSize) {
  Outcome out = Inflate(Fixed("abc"), 10);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.OutCount, 3);
  EXPECT_EQ(out.Output, "abc");
  EXPECT_FALSE(Engine.Stream.OutputOverrun);
}

TEST(InflateStreams, BlockType3AfterStoredBlocks) {
  // Stored blocks of 65535 bytes and a last short one, 10 bytes more than the window holds,
  // then a block of the reserved type.
  std::string data = qbtest::RandomBytes(WindowSize + 10, 11);
  BitWriter w;
  for (size_t at = 0; at < data.size(); at += 65535) {
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(65535, data.size() - at));
    w.Put(0, 3);
    w.AlignToByte();
    w.Put(length, 16);
    w.Put(~length & 0xFFFF, 16);
    for (size_t i = at; i < at + length; ++i) w.Put(static_cast<unsigned char>(data[i]), 8);
  }
  w.Put(1 | (3 << 1), 3);
  Outcome out = Inflate(w.Finish(), 400000);
  // Stored blocks go through the window like decoded output: the full window was written
  // before the bad header, the 10 bytes behind it were not.
  EXPECT_EQ(out.Status, 0);
  EXPECT_FALSE(out.Ended);
  EXPECT_TRUE(out.Output == data.substr(0, WindowSize));
  EXPECT_EQ(out.OutCount, WindowSize);
}

// Bad data: each input ends the decoding without a status, short of the declared size.
struct BadCase {
  const char* Name;
  std::string Stream;
  int32_t Size;
  bool AtPackageEnd = false;  // the stream is the last thing in the package file
};

std::vector<BadCase> BadCases() {
  std::vector<BadCase> cases;
  {
    BitWriter w;  // a distance past the entry's history
    w.Put(1, 1), w.Put(1, 2);
    PutFixedLiteral(w, 'a');
    PutFixedLength(w, 3);
    PutFixedDistance(w, 2);
    PutFixedLiteral(w, 256);
    cases.push_back({"distance beyond history", w.Finish(), 4});
    // At the end of the package the symbols are decoded one by one with every read checked
    // (the careful path): its distance test must hold by itself, by the bytes this entry
    // has written, not merely by the window's size.
    cases.push_back({"distance beyond history, careful path", cases.back().Stream, 4, true});
  }
  {
    BitWriter w;  // a match before any output
    w.Put(1, 1), w.Put(1, 2);
    PutFixedLength(w, 3);
    PutFixedDistance(w, 1);
    PutFixedLiteral(w, 256);
    cases.push_back({"match at the start", w.Finish(), 3});
    cases.push_back({"match at the start, careful path", cases.back().Stream, 3, true});
  }
  for (int symbol : {286, 287}) {
    BitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    PutFixedLiteral(w, 'a');
    PutFixedLiteral(w, symbol);
    PutFixedLiteral(w, 256);
    cases.push_back({symbol == 286 ? "fixed symbol 286" : "fixed symbol 287", w.Finish(), 2});
  }
  for (int code : {30, 31}) {
    BitWriter w;
    w.Put(1, 1), w.Put(1, 2);
    PutFixedLiteral(w, 'a');
    PutFixedLiteral(w, 257);
    w.PutCode(static_cast<uint32_t>(code), 5);
    PutFixedLiteral(w, 256);
    cases.push_back({code == 30 ? "fixed distance 30" : "fixed distance 31", w.Finish(), 4});
  }
  {
    std::vector<int> lit = Lengths(288, {{'a', 1}, {256, 2}, {286, 2}});
    cases.push_back({"dynamic symbol 286", Dynamic(288, lit, {1}, {{'a'}, {286}, {256}}), 5});
  }
  {
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    std::vector<int> dist(31, 0);
    dist[0] = 1;
    dist[30] = 1;
    cases.push_back({"dynamic distance 30", Dynamic(258, lit, dist, {{'a'}, {257, 0, 30}, {256}}), 4});
  }
  {
    BitWriter w;  // a repeat code 16 as the very first code length
    PutDynamicHeader(w, true, 257, 1, AllCodeLengthCodes(), {{16, 0}, {18, 127}, {18, 127}});
    cases.push_back({"repeat 16 first", w.Finish(), 1});
  }
  {
    BitWriter w;  // zeros running past HLIT + HDIST
    PutDynamicHeader(w, true, 257, 1, AllCodeLengthCodes(), {{18, 127}, {18, 127}, {18, 0}});
    cases.push_back({"repeat past the end", w.Finish(), 1});
  }
  {
    std::vector<int> lit = Lengths(258, {{'a', 2}, {256, 2}, {257, 2}});
    cases.push_back({"incomplete literal code", Dynamic(258, lit, {1}, {{'a'}, {256}}), 1});
  }
  {
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 1}, {257, 1}});
    cases.push_back({"over-subscribed literal code", Dynamic(258, lit, {1}, {{'a'}, {256}}), 1});
  }
  {
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"incomplete distance code", Dynamic(258, lit, {1, 2}, {{'a'}, {256}}), 1});
  }
  {
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"over-subscribed distance code", Dynamic(258, lit, {1, 1, 1}, {{'a'}, {256}}), 1});
  }
  {
    BitWriter w;  // a code-length code that leaves half its space unused
    std::vector<int> clens(19, 0);
    clens[0] = 1;
    PutDynamicHeader(w, true, 257, 1, clens, {});
    for (int i = 0; i < 300; ++i) w.Put(0, 1);
    cases.push_back({"incomplete code-length code", w.Finish(), 1});
  }
  {
    BitWriter w;  // no code-length codes at all
    PutDynamicHeader(w, true, 257, 1, std::vector<int>(19, 0), {});
    w.Put(0, 16);
    cases.push_back({"empty code-length code", w.Finish(), 1});
  }
  {
    // The lone one-bit code is 0; its 1 is no code.
    std::vector<int> lit = Lengths(257, {{256, 1}});
    BitWriter w;
    std::vector<int> all(lit);
    all.push_back(0);
    PutDynamicHeader(w, true, 257, 1, AllCodeLengthCodes(), PlainLengths(all));
    w.Put(1, 1);
    cases.push_back({"unused half of a one-bit code", w.Finish(), 1});
  }
  {
    // A match in a block whose distance lengths are all 0: there is no code to read.
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"match without distance codes", Dynamic(258, lit, {0}, {{'a'}, {257, 0, 0}, {256}}), 4});
  }
  {
    // The lone one-bit distance code is 0; its 1 is no code.
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"unused half of a one-bit distance code",
                     Dynamic(258, lit, {1}, {{'a'}, {257, 0, 0, 0, 1}, {256}}), 4});
  }
  {
    // One distance code of two bits leaves three quarters of the code space without a code.
    std::vector<int> lit = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"lone distance code of two bits", Dynamic(258, lit, {2}, {{'a'}, {257, 0, 0}, {256}}), 4});
  }
  {
    // A complete literal/length code without end-of-block: the block could never end.
    std::vector<int> lit = Lengths(258, {{'a', 1}, {257, 1}});
    cases.push_back({"no end-of-block code", Dynamic(258, lit, {1}, {{'a'}, {257, 0, 0}}), 4});
  }
  {
    // HLIT beyond 286 and HDIST beyond 30 count symbols that no data may use.
    std::vector<int> lit = Lengths(287, {{'a', 1}, {256, 2}, {257, 2}});
    cases.push_back({"HLIT of 287", Dynamic(287, lit, {1}, {{'a'}, {256}}), 1});
    std::vector<int> lit258 = Lengths(258, {{'a', 1}, {256, 2}, {257, 2}});
    std::vector<int> dist(31, 0);
    dist[0] = 1;
    cases.push_back({"HDIST of 31", Dynamic(258, lit258, dist, {{'a'}, {256}}), 1});
  }
  {
    BitWriter w;  // a stored block whose NLEN is not the complement of its LEN
    w.Put(1, 3);
    w.AlignToByte();
    w.Put(5, 16);
    w.Put(0x1234, 16);
    for (char c : std::string("hello")) w.Put(static_cast<unsigned char>(c), 8);
    cases.push_back({"stored block with a wrong NLEN", w.Finish(), 5});
  }
  {
    BitWriter w;  // literals until the package file ends
    w.Put(1, 1), w.Put(1, 2);
    for (int i = 0; i < 50; ++i) PutFixedLiteral(w, 'q');
    cases.push_back({"package ends inside a fixed block", w.Finish(), 100, true});
  }
  {
    BitWriter w;  // a dynamic header cut short by the end of the package
    PutDynamicHeader(w, true, 257, 1, AllCodeLengthCodes(), {{18, 127}});
    cases.push_back({"package ends inside a dynamic header", w.Finish(), 100, true});
  }
  {
    BitWriter w;  // a stored block longer than what the package holds
    w.Put(1, 3);
    w.AlignToByte();
    w.Put(1000, 16);
    w.Put(~1000u & 0xFFFF, 16);
    for (int i = 0; i < 40; ++i) w.Put('s', 8);
    cases.push_back({"package ends inside a stored block", w.Finish(), 1000, true});
  }
  {
    BitWriter w;  // a stored block header cut short
    w.Put(1, 3);
    w.AlignToByte();
    w.Put(10, 8);
    cases.push_back({"package ends inside a stored header", w.Finish(), 10, true});
  }
  return cases;
}

TEST(InflateStreams, BadDataEndsDecodingWithoutStatus) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.Name);
    // Every one is bad data to zlib too: the engine is no more lenient than it.
    std::string zlibOutput;
    EXPECT_FALSE(ZlibDecodes(c.Stream, zlibOutput)) << "zlib decodes it";
    EntryRun run;
    if (c.AtPackageEnd) {
      run.Package = std::string("MZ stub ") + c.Stream;
      run.DataOffset = 8;
    } else {
      run.Package = PackageWith(c.Stream, run.DataOffset);
    }
    run.Size = c.Size;
    Outcome out = RunEntry(run);
    EXPECT_EQ(out.Status, 0) << out.Message;
    EXPECT_LT(out.OutCount, c.Size);
    // Nothing reached the file: the window is written when full or when the stream ends.
    EXPECT_EQ(out.Output, "");
  }
}

// Streams of random bits after a valid block start: whatever they hold, decoding ends,
// inside the buffers (the sanitizer build checks that), with or without output.
TEST(InflateStreams, RandomBitsAfterEveryBlockType) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::string noise = qbtest::RandomBytes(64 + seed * 7, seed);
    noise[0] = static_cast<char>((noise[0] & ~6) | static_cast<char>((seed % 3) << 1));
    EntryRun run;
    if (seed % 2) {
      run.Package = "MZ" + noise;
      run.DataOffset = 2;
    } else {
      run.Package = PackageWith(noise, run.DataOffset);
    }
    run.Size = 1 << 20;
    run.TestOnly = true;
    Outcome out = RunEntry(run);
    EXPECT_TRUE(out.Status == 0 || out.Status == 1) << seed;
  }
}

}  // namespace

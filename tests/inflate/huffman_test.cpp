// The decoding tables: every input decodes, through one or two lookups, to the symbol whose
// canonical code it begins with (fixed codes, long codes, random complete codes); the
// incomplete codes accepted and refused; and dynamic builds leave the fixed tables alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "sfxeng/engine_state.h"
#include "sfxeng/huffman.h"
#include "tests/inflate/engine_harness.h"
#include "tests/support/test_engine.h"

namespace {

using qbinflate::CanonicalCodes;

// RFC 1951 3.2.5.
const uint32_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint32_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint32_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint32_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum Kind { CodeLengthCode, LiteralCode, DistanceCode };

uint32_t Reverse(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

// What the block decoder finds for the stream bits `bits` (next bit in bit 0): the final
// entry and the length of the code it took, over both levels.
uint32_t Lookup(const uint32_t* table, int tableBits, uint32_t bits, int& codeLength) {
  uint32_t e = table[bits & ((1u << tableBits) - 1)];
  codeLength = 0;
  if (e & EntrySubTable) {
    codeLength = tableBits;
    EXPECT_EQ(e & EntryDropMask, static_cast<uint32_t>(tableBits));
    uint32_t subBits = (e >> EntryLengthShift) & EntryLengthMask;
    e = table[(e >> EntryValueShift) + ((bits >> tableBits) & ((1u << subBits) - 1))];
    EXPECT_EQ(e & EntrySubTable, 0u);
  }
  codeLength += static_cast<int>((e >> EntryLengthShift) & EntryLengthMask);
  return e;
}

// Whether entry e, of a code of `length` bits, decodes symbol s of that kind as RFC 1951
// defines it: flags, value, and the bits to drop with the extra bits (a second-level entry
// drops what its code has beyond the first level).
::testing::AssertionResult DecodesAs(Kind kind, int s, uint32_t e, int length) {
  uint32_t value = e >> EntryValueShift;
  uint32_t flags = e & (EntryLiteral | EntryExceptional | EntrySubTable | EntryEnd);
  uint32_t extra = (e & EntryDropMask) - ((e >> EntryLengthShift) & EntryLengthMask);
  bool ok = false;
  if (kind == CodeLengthCode) {
    ok = flags == 0 && value == static_cast<uint32_t>(s) && extra == (s < 16 ? 0u : s == 16 ? 2u : s == 17 ? 3u : 7u);
  } else if (kind == LiteralCode) {
    if (s < 256) ok = flags == EntryLiteral && value == static_cast<uint32_t>(s) && extra == 0;
    if (s == 256) ok = flags == (EntryExceptional | EntryEnd);
    if (s > 256 && s < 286) ok = flags == 0 && value == kLengthBase[s - 257] && extra == kLengthExtra[s - 257];
    if (s >= 286) ok = flags == EntryInvalid;
  } else {
    if (s < 30) ok = flags == 0 && value == kDistanceBase[s] && extra == kDistanceExtra[s];
    if (s >= 30) ok = flags == EntryInvalid;
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "symbol " << s << " of length " << length << ": entry " << std::hex << e;
}

// Every 15-bit input decodes to the symbol whose canonical code (RFC 1951 3.2.2) it begins
// with, taking that code's bits: so every entry of both levels is right, not only one per code.
void ExpectTableDecodes(Kind kind, const uint32_t* table, int tableBits, const std::vector<int>& lengths) {
  std::vector<uint32_t> codes = CanonicalCodes(lengths);
  std::map<std::pair<uint32_t, int>, int> symbolOf;  // (reversed code, length) -> symbol
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) symbolOf[{Reverse(codes[s], lengths[s]), lengths[s]}] = static_cast<int>(s);
  for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
    int length = 0;
    uint32_t e = Lookup(table, tableBits, bits, length);
    auto found = symbolOf.find({bits & ((1u << length) - 1), length});
    ASSERT_TRUE(found != symbolOf.end()) << "input " << bits << " decodes no code (" << length << " bits)";
    ASSERT_TRUE(DecodesAs(kind, found->second, e, length)) << "input " << bits;
  }
}

// The length lists the builders are given, as a dynamic header holds them: the literal/length
// lengths directly followed by the distance lengths.
struct TLengthLists {
  int32_t Hlit = 0;
  int32_t Hdist = 0;
  uint8_t CodeLengthLengths[19] = {};
  uint8_t CodeLengths[MaxLiteralSymbols + MaxDistanceSymbols + 8] = {};
};
TLengthLists Lists;

void SetLiteralLengths(const std::vector<int>& lit, const std::vector<int>& dist) {
  Lists.Hlit = static_cast<int32_t>(lit.size());
  Lists.Hdist = static_cast<int32_t>(dist.size());
  for (size_t s = 0; s < lit.size(); ++s) Lists.CodeLengths[s] = static_cast<uint8_t>(lit[s]);
  for (size_t s = 0; s < dist.size(); ++s) Lists.CodeLengths[lit.size() + s] = static_cast<uint8_t>(dist[s]);
}

// The builders over the lists, into the engine's dynamic tables, as the block decoder calls them.
bool BuildLiterals() {
  return BuildLiteralTable(Lists.CodeLengths, Lists.Hlit, Engine.Huffman.LiteralSymbols, Engine.Huffman.DynamicTables.Literal);
}
bool BuildDistances() {
  return BuildDistanceTable(Lists.CodeLengths + Lists.Hlit, Lists.Hdist, Engine.Huffman.DistanceSymbols,
                            Engine.Huffman.DynamicTables.Distance);
}
bool BuildCodeLengths() {
  return BuildCodeLengthTable(Lists.CodeLengthLengths, Engine.Huffman.CodeLengthSymbols, Engine.Huffman.CodeLengthDecode);
}

// A complete code of `used` codes of at most 15 bits, given to randomly chosen symbols of
// count: leaves of a binary tree split at random.
std::vector<int> RandomCompleteLengths(int count, int used, std::mt19937& rng, std::vector<int> keep = {}) {
  std::vector<int> depths = {0};
  while (static_cast<int>(depths.size()) < used) {
    size_t i = rng() % depths.size();
    if (depths[i] == 15) continue;
    int d = ++depths[i];
    depths.push_back(d);
  }
  std::vector<int> symbols(static_cast<size_t>(count));
  for (int s = 0; s < count; ++s) symbols[static_cast<size_t>(s)] = s;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  // Symbols that must have a code (end-of-block) go first.
  for (int k : keep) std::iter_swap(std::find(symbols.begin(), symbols.end(), k), symbols.begin());
  std::vector<int> lengths(static_cast<size_t>(count), 0);
  for (int i = 0; i < used; ++i) lengths[static_cast<size_t>(symbols[static_cast<size_t>(i)])] = depths[static_cast<size_t>(i)];
  return lengths;
}

TEST(HuffmanTables, FixedCodes) {
  qbinflate::StartEngineOnce();
  std::vector<int> lit(288, 8);
  for (int s = 144; s < 256; ++s) lit[static_cast<size_t>(s)] = 9;
  for (int s = 256; s < 280; ++s) lit[static_cast<size_t>(s)] = 7;
  ExpectTableDecodes(LiteralCode, Engine.Huffman.FixedTables.Literal, LiteralTableBits, lit);
  ExpectTableDecodes(DistanceCode, Engine.Huffman.FixedTables.Distance, DistanceTableBits, std::vector<int>(32, 5));
  // End-of-block is 0000000: every first-level index whose low 7 bits are 0. 'A' (65) is
  // 01110001, reversed 10001110 = 142.
  for (int i = 0; i < (1 << LiteralTableBits); i += 128) EXPECT_EQ(Engine.Huffman.FixedTables.Literal[i] & EntryEnd, EntryEnd) << i;
  EXPECT_EQ(Engine.Huffman.FixedTables.Literal[142], EntryLiteral | (65u << EntryValueShift) | 8u | (8u << EntryLengthShift));
}

TEST(HuffmanTables, CanonicalCodesOfTheCodeLengthCode) {
  qbinflate::StartEngineOnce();
  // Lengths 2, 1, 3, 3 for A, B, C, D: B = 0, A = 10, C = 110, D = 111.
  std::vector<int> lengths(19, 0);
  lengths[0] = 2;
  lengths[1] = 1;
  lengths[2] = 3;
  lengths[3] = 3;
  for (int i = 0; i < 19; ++i) Lists.CodeLengthLengths[i] = static_cast<uint8_t>(lengths[static_cast<size_t>(i)]);
  ASSERT_TRUE(BuildCodeLengths());
  // Table index = code with its first bit in bit 0.
  EXPECT_EQ(Engine.Huffman.CodeLengthDecode[0b0] >> EntryValueShift, 1u);     // B: 0
  EXPECT_EQ(Engine.Huffman.CodeLengthDecode[0b01] >> EntryValueShift, 0u);    // A: 10
  EXPECT_EQ(Engine.Huffman.CodeLengthDecode[0b011] >> EntryValueShift, 2u);   // C: 110
  EXPECT_EQ(Engine.Huffman.CodeLengthDecode[0b111] >> EntryValueShift, 3u);   // D: 111
  EXPECT_EQ(Engine.Huffman.CodeLengthDecode[0b1111110] >> EntryValueShift, 1u);
  ExpectTableDecodes(CodeLengthCode, Engine.Huffman.CodeLengthDecode, CodeLengthTableBits, lengths);
}

TEST(HuffmanTables, LongCodesDecodeThroughTheSecondLevel) {
  qbinflate::StartEngineOnce();
  struct Case {
    const char* Name;
    std::vector<int> Lit;
    std::vector<int> Dist;
  };
  std::vector<Case> cases;
  {
    // Lengths 1, 2, ..., 14, 15, 15 for both codes.
    std::vector<int> lit(257, 0), dist(30, 0);
    for (int s = 0; s < 14; ++s) lit[static_cast<size_t>(s)] = dist[static_cast<size_t>(s)] = s + 1;
    lit[14] = dist[14] = 15;
    lit[256] = dist[29] = 15;
    cases.push_back({"one code of every length", lit, dist});
  }
  {
    // 255 codes of 8 bits leave two 9-bit prefixes; codes of 10 to 15 bits share them out.
    std::vector<int> lit(286, 0);
    for (int s = 0; s < 255; ++s) lit[static_cast<size_t>(s)] = 8;
    int next = 255;
    for (int half = 0; half < 2; ++half)
      for (int len : {10, 11, 12, 13, 14, 15, 15}) lit[static_cast<size_t>(next++)] = len;
    std::vector<int> dist(30, 0);
    dist[3] = dist[20] = 1;
    cases.push_back({"many short codes, a few long ones", lit, dist});
  }
  std::mt19937 rng(20261218);
  for (int round = 0; round < 20; ++round) {
    int hlit = 257 + static_cast<int>(rng() % 30);
    int hdist = 1 + static_cast<int>(rng() % 30);
    std::vector<int> lit = RandomCompleteLengths(hlit, 2 + static_cast<int>(rng() % (hlit - 1)), rng, {256});
    std::vector<int> dist = RandomCompleteLengths(hdist, hdist < 2 ? 1 : 2 + static_cast<int>(rng() % (hdist - 1)), rng);
    if (hdist == 1) dist[0] = 0;  // one code alone is not complete: no distance code at all
    cases.push_back({"random complete codes", lit, dist});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetLiteralLengths(c.Lit, c.Dist);
    ASSERT_TRUE(BuildLiterals());
    ASSERT_TRUE(BuildDistances());
    ExpectTableDecodes(LiteralCode, Engine.Huffman.DynamicTables.Literal, LiteralTableBits, c.Lit);
    if (std::count(c.Dist.begin(), c.Dist.end(), 0) != static_cast<long>(c.Dist.size()))
      ExpectTableDecodes(DistanceCode, Engine.Huffman.DynamicTables.Distance, DistanceTableBits, c.Dist);
  }
}

// The incomplete codes DEFLATE allows decode their unused codes as bad data; the others, and
// over-subscribed codes, are refused.
TEST(HuffmanTables, IncompleteCodes) {
  qbinflate::StartEngineOnce();
  std::vector<int> lit(258, 0);
  lit[256] = 1;
  lit['a'] = 1;
  {
    // A lone distance code of one bit is the code 0; the 1 is no code.
    std::vector<int> dist(30, 0);
    dist[0] = 1;
    SetLiteralLengths(lit, dist);
    EXPECT_TRUE(BuildDistances());
    for (int i = 0; i < (1 << DistanceTableBits); ++i) {
      uint32_t e = Engine.Huffman.DynamicTables.Distance[i];
      if (i % 2 == 0) {
        ASSERT_TRUE(DecodesAs(DistanceCode, 0, e, 1)) << i;
      } else {
        ASSERT_EQ(e & (EntryExceptional | EntrySubTable | EntryEnd), EntryInvalid) << i;
      }
    }
  }
  {
    // No distance code at all: every entry is bad data.
    SetLiteralLengths(lit, std::vector<int>(30, 0));
    EXPECT_TRUE(BuildDistances());
    for (int i = 0; i < (1 << DistanceTableBits); ++i)
      ASSERT_EQ(Engine.Huffman.DynamicTables.Distance[i] & (EntryExceptional | EntrySubTable | EntryEnd), EntryInvalid) << i;
  }
  {
    // A lone literal/length code of one bit: end-of-block is 0, the 1 bad data.
    std::vector<int> lone(257, 0);
    lone[256] = 1;
    SetLiteralLengths(lone, {0});
    EXPECT_TRUE(BuildLiterals());
    EXPECT_TRUE(DecodesAs(LiteralCode, 256, Engine.Huffman.DynamicTables.Literal[0], 1));
    EXPECT_EQ(Engine.Huffman.DynamicTables.Literal[1] & (EntryExceptional | EntrySubTable | EntryEnd), EntryInvalid);
  }
  struct Refused {
    const char* Name;
    std::vector<int> Dist;
  };
  const Refused refused[] = {{"a lone code of two bits", {0, 0, 0, 0, 0, 0, 0, 2}},
                             {"two codes leaving a quarter unused", {1, 2}},
                             {"over-subscribed", {1, 1, 1}}};
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.Name);
    SetLiteralLengths(lit, r.Dist);
    EXPECT_FALSE(BuildDistances());
  }
  // 257 codes of 8 bits are over-subscribed.
  SetLiteralLengths(std::vector<int>(257, 8), {1});
  EXPECT_FALSE(BuildLiterals());
  // The code-length code has no lone-code exception.
  for (int i = 0; i < 19; ++i) Lists.CodeLengthLengths[i] = 0;
  Lists.CodeLengthLengths[0] = 1;
  EXPECT_FALSE(BuildCodeLengths());
}

// A literal/length code without end-of-block describes a block that cannot end.
TEST(HuffmanTables, LiteralCodeWithoutEndOfBlockIsRefused) {
  qbinflate::StartEngineOnce();
  std::vector<int> lit(258, 0);
  lit['a'] = 1;
  lit[257] = 1;
  SetLiteralLengths(lit, {1});
  EXPECT_FALSE(BuildLiterals());
  lit[257] = 0;
  lit[256] = 1;
  SetLiteralLengths(lit, {1});
  EXPECT_TRUE(BuildLiterals());
}

// Fixed blocks decode straight from the tables made at start-up: no dynamic build, accepted
// or refused, may write into them.
TEST(HuffmanTables, DynamicBuildsLeaveTheFixedTablesAlone) {
  qbinflate::StartEngineOnce();
  std::vector<uint32_t> literal(Engine.Huffman.FixedTables.Literal, Engine.Huffman.FixedTables.Literal + (1 << LiteralTableBits));
  std::vector<uint32_t> distance(Engine.Huffman.FixedTables.Distance, Engine.Huffman.FixedTables.Distance + (1 << DistanceTableBits));
  SetLiteralLengths(std::vector<int>(257, 8), {1, 1});
  EXPECT_FALSE(BuildLiterals());
  EXPECT_TRUE(BuildDistances());
  std::mt19937 rng(7);
  SetLiteralLengths(RandomCompleteLengths(286, 286, rng, {256}), RandomCompleteLengths(30, 30, rng));
  EXPECT_TRUE(BuildLiterals());
  EXPECT_TRUE(BuildDistances());
  EXPECT_EQ(std::vector<uint32_t>(Engine.Huffman.FixedTables.Literal, Engine.Huffman.FixedTables.Literal + (1 << LiteralTableBits)), literal);
  EXPECT_EQ(std::vector<uint32_t>(Engine.Huffman.FixedTables.Distance, Engine.Huffman.FixedTables.Distance + (1 << DistanceTableBits)),
            distance);
}

}  // namespace

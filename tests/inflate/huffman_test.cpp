// The decoding tables: where the fixed codes sit, the downward assignment of dynamic codes,
// second-level tables, the single distance code, and the restore of the fixed tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sfxeng/engine_state.h"
#include "sfxeng/huffman.h"
#include "tests/inflate/engine_harness.h"

namespace {

TEST(HuffmanTables, FixedCodesSitWhereTheirReversedBitsPoint) {
  qbinflate::StartEngineOnce();
  RestoreFixedTables();
  // End-of-block is 0000000: every first-level index whose low 7 bits are 0.
  for (int i : {0, 128, 256, 384}) EXPECT_EQ(Engine.LiteralTable[i], 256u) << i;
  // 'A' (65) is 01110001, reversed 10001110 = 142, and 142 + 256.
  EXPECT_EQ(Engine.LiteralTable[142], 65u);
  EXPECT_EQ(Engine.LiteralTable[398], 65u);
  EXPECT_EQ(Engine.LiteralLengths[65], 8);
  EXPECT_EQ(Engine.LiteralLengths[255], 9);
  EXPECT_EQ(Engine.LiteralLengths[279], 7);
  EXPECT_EQ(Engine.LiteralLengths[286], 0);
  for (int s = 0; s < 32; ++s) EXPECT_EQ(Engine.DistanceLengths[s], 5);
}

TEST(HuffmanTables, RestoreUndoesADynamicBuild) {
  qbinflate::StartEngineOnce();
  RestoreFixedTables();
  std::vector<uint32_t> literal(Engine.LiteralTable, Engine.LiteralTable + FirstLevelSize);
  std::vector<uint32_t> distance(Engine.DistanceTable, Engine.DistanceTable + FirstLevelSize);
  std::vector<int32_t> lengths(Engine.LiteralLengths, Engine.LiteralLengths + 300);
  // 257 codes of 8 bits are over-subscribed: the build refuses them.
  for (int s = 0; s < 288; ++s) Engine.LiteralLengths[s] = s < 257 ? 8 : 0;
  Engine.Hlit = 257;
  EXPECT_FALSE(BuildLiteralTable());
  Engine.Hdist = 2;
  Engine.DistanceLengths[0] = 1;
  Engine.DistanceLengths[1] = 1;
  EXPECT_TRUE(BuildDistanceTable());
  RestoreFixedTables();
  EXPECT_EQ(std::vector<uint32_t>(Engine.LiteralTable, Engine.LiteralTable + FirstLevelSize), literal);
  EXPECT_EQ(std::vector<uint32_t>(Engine.DistanceTable, Engine.DistanceTable + FirstLevelSize), distance);
  EXPECT_EQ(std::vector<int32_t>(Engine.LiteralLengths, Engine.LiteralLengths + 300), lengths);
}

TEST(HuffmanTables, DownwardAssignmentGivesTheCanonicalCodes) {
  qbinflate::StartEngineOnce();
  // Lengths 2, 1, 3, 3 for A, B, C, D: B = 0, A = 10, C = 110, D = 111.
  for (int i = 0; i < 19; ++i) Engine.CodeLengthLengths[i] = 0;
  Engine.CodeLengthLengths[0] = 2;
  Engine.CodeLengthLengths[1] = 1;
  Engine.CodeLengthLengths[2] = 3;
  Engine.CodeLengthLengths[3] = 3;
  EXPECT_TRUE(BuildCodeLengthTable());
  // Table index = code with its first bit in bit 0.
  EXPECT_EQ(Engine.CodeLengthTable[0b0], 1u);     // B: 0
  EXPECT_EQ(Engine.CodeLengthTable[0b01], 0u);    // A: 10
  EXPECT_EQ(Engine.CodeLengthTable[0b011], 2u);   // C: 110
  EXPECT_EQ(Engine.CodeLengthTable[0b111], 3u);   // D: 111
  EXPECT_EQ(Engine.CodeLengthTable[0b1111110], 1u);
}

// A lone distance code of one bit is the code 0 and fills the even entries; the odd ones are
// no code, and decoding one is bad data. Without any distance code every entry is bad data.
// A lone code of more bits leaves more of the code space unused and is refused.
TEST(HuffmanTables, IncompleteDistanceCodes) {
  qbinflate::StartEngineOnce();
  Engine.Hdist = 30;
  for (int s = 0; s < 32; ++s) Engine.DistanceLengths[s] = 0;
  Engine.DistanceLengths[0] = 1;
  EXPECT_TRUE(BuildDistanceTable());
  for (int i = 0; i < FirstLevelSize; ++i) {
    ASSERT_EQ(Engine.DistanceTable[i], i % 2 == 0 ? 0u : TableEmpty) << i;
    ASSERT_EQ((Engine.DistanceDecode[i] & DecodeInvalid) != 0, i % 2 == 1) << i;
  }

  Engine.DistanceLengths[0] = 0;
  EXPECT_TRUE(BuildDistanceTable());
  for (int i = 0; i < FirstLevelSize; ++i) ASSERT_NE(Engine.DistanceDecode[i] & DecodeInvalid, 0u) << i;

  Engine.DistanceLengths[7] = 2;
  EXPECT_FALSE(BuildDistanceTable());
}

// A literal/length code without end-of-block describes a block that cannot end.
TEST(HuffmanTables, LiteralCodeWithoutEndOfBlockIsRefused) {
  qbinflate::StartEngineOnce();
  Engine.Hlit = 258;
  for (int s = 0; s < 288; ++s) Engine.LiteralLengths[s] = 0;
  Engine.LiteralLengths['a'] = 1;
  Engine.LiteralLengths[257] = 1;
  EXPECT_FALSE(BuildLiteralTable());
  Engine.LiteralLengths[257] = 0;
  Engine.LiteralLengths[256] = 1;
  EXPECT_TRUE(BuildLiteralTable());
}

TEST(HuffmanTables, LongCodesGetOneSecondLevelTablePerPrefix) {
  qbinflate::StartEngineOnce();
  // 255 codes of 8 bits leave two 9-bit prefixes; the codes of 10 to 15 bits share them
  // out: two second-level tables, allocated in the order the fill meets them.
  Engine.Hlit = 288;
  for (int s = 0; s < 288; ++s) Engine.LiteralLengths[s] = 0;
  for (int s = 0; s < 255; ++s) Engine.LiteralLengths[s] = 8;
  int next = 255;
  for (int half = 0; half < 2; ++half)
    for (int len : {10, 11, 12, 13, 14, 15, 15}) Engine.LiteralLengths[next++] = len;
  ASSERT_EQ(next, 269);
  EXPECT_TRUE(BuildLiteralTable());
  int references = 0;
  for (int i = 0; i < FirstLevelSize; ++i) {
    ASSERT_NE(Engine.LiteralTable[i], TableEmpty) << i;
    if (Engine.LiteralTable[i] & TableSubTable) ++references;
  }
  EXPECT_EQ(references, 2);
  // The longest codes are all ones: prefix 111111111 (index 511) holds table 0.
  EXPECT_EQ(Engine.LiteralTable[511], TableSubTable | 0u);
  // Its 15-bit codes are the highest symbols: 268 is 111111111111111, 267 is ...110.
  EXPECT_EQ(Engine.LiteralTable[FirstLevelSize + 63], 268u);
  EXPECT_EQ(Engine.LiteralTable[FirstLevelSize + 31], 267u);
  // The 10-bit codes 1111111100 and 1111111101 have the prefix 111111110 (index 255).
  EXPECT_EQ(Engine.LiteralTable[255], TableSubTable | 1u);
}

}  // namespace

// Huffman decoding tables: one- and two-level tables from code-length lists, and the fixed
// codes built once at start-up and restored before every fixed block.
#pragma once
#include <stdint.h>

// Each dynamic builder fills its table from the length list and answers whether the lengths
// form a code the block decoder may use: complete, or one of the incomplete forms DEFLATE
// allows (no distance codes at all; a single literal/length or distance code of one bit,
// which is the code 0, its 1 decoding as bad data). A literal/length code must hold
// end-of-block. Over-subscribed and other incomplete lists answer false; their tables must
// not be used.
bool BuildCodeLengthTable();
bool BuildLiteralTable();
bool BuildDistanceTable();
void BuildFixedTables();
void RestoreFixedTables();

// The length and distance bases and extra-bit counts of DEFLATE (RFC 1951, 3.2.5).
// LengthBase and LengthExtra are indexed by literal/length symbol minus 256 (entry 0 is
// end-of-block); entries past the defined symbols hold what the fixed-size tables of the
// format leave there: lengths 259 and 0 for symbols 286 and 287, distances 32769 and 0 for
// symbols 30 and 31 (never decoded: their decode entries are marked invalid).
extern const int32_t LengthBase[32];
extern const int32_t LengthExtra[32];
extern const int32_t DistanceBase[32];
extern const int32_t DistanceExtra[32];

// Entries of LiteralDecode and DistanceDecode (EngineState), one per entry of LiteralTable
// and DistanceTable, at the same index:
//   bits 0..4    bits the code occupies (the whole code, also in a second-level entry)
//   bits 8..23   literal byte (8..15), length base or distance base
//   bits 24..27  extra bits that follow the code (lengths and distances)
//   a DecodeSubTable entry instead holds in bits 0..15 the index of its second-level
//   table's first entry
//   DecodeLiteral (bit 31)  a literal: the byte is bits 8..15
//   DecodeEnd     (bit 30)  end-of-block
//   DecodeSubTable(bit 29)  first level only: look again at bits 0..15 + next 6 bits
//   DecodeInvalid (bit 28)  no code of the current table (the empty marker), or a symbol
//                           valid data never holds (286, 287; distance 30, 31)
// A length or distance entry has none of the four flags.
constexpr uint32_t DecodeLiteral = 0x80000000u;
constexpr uint32_t DecodeEnd = 0x40000000u;
constexpr uint32_t DecodeSubTable = 0x20000000u;
constexpr uint32_t DecodeInvalid = 0x10000000u;
constexpr uint32_t DecodeBitsMask = 0x1Fu;
constexpr int32_t DecodeValueShift = 8;
constexpr uint32_t DecodeValueMask = 0xFFFFu;
constexpr int32_t DecodeExtraShift = 24;
constexpr uint32_t DecodeExtraMask = 0xFu;
constexpr uint32_t DecodeSubIndexMask = 0xFFFFu;

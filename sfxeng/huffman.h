// Huffman decoding tables: the decode tables of the block decoder, built from code-length
// lists, and the fixed codes built once at start-up. The entry layout is below.
#pragma once
#include <stdint.h>

struct EngineState;

// Each dynamic builder fills table from the length list the block decoder read (lengths, in
// symbol order; count of them) with the symbols' entries (symbols, made at start-up) and
// answers whether the lengths form a code the block decoder may use: complete, or one of the incomplete forms DEFLATE allows
// (no distance codes at all; a single literal/length or distance code of one bit, which is
// the code 0, its 1 decoding as bad data). A literal/length code must hold end-of-block.
// Over-subscribed and other incomplete lists answer false; their tables must not be used.
// These are exactly the codes zlib accepts, so that no stream it refuses decodes here.
bool BuildCodeLengthTable(const uint8_t* lengths, const uint32_t* symbols, uint32_t* table);
bool BuildLiteralTable(const uint8_t* lengths, int32_t count, const uint32_t* symbols, uint32_t* table);
bool BuildDistanceTable(const uint8_t* lengths, int32_t count, const uint32_t* symbols, uint32_t* table);
// Start-up: the symbol part of every entry, and the fixed codes' tables, which no dynamic
// build touches afterwards (a fixed block decodes straight from them).
void BuildFixedTables(EngineState& e);

// A decode table is a first level of 2^bits entries indexed by the next bits of the stream
// (bit 0 of the index is the next bit), then the second-level tables of the codes longer than
// that, each as large as its codes need. An entry, bit by bit:
//   bits 0..4    bits to drop: the code's length plus its extra bits (lengths, distances);
//                in a second-level reference, the first level's bits
//   bits 8..11   the code's length alone, where its extra bits begin; in a second-level
//                entry the length past the first level; in a reference, the bits that index
//                the second-level table
//   EntryLiteral     (bit 15) a literal: the byte is the value
//   EntryExceptional (bit 14) not a literal, length or distance: one of the next two, or,
//                             with neither, no code of this table (bad data)
//   EntrySubTable    (bit 13) a reference: the value is the second-level table's first index
//   EntryEnd         (bit 12) end-of-block
//   bits 16..31  the value: literal byte, length base, distance base, code-length symbol or
//                second-level index
// A length or distance entry has none of the flags. Literal/length symbols 286 and 287 and
// distances 30 and 31 have codes in the fixed tables but are no symbols of valid data: their
// entries are bad data. The drop count stays below 32 and bits 5..7 are clear, so the symbol
// loop may shift by the entry masked to the bit buffer's width and subtract the entry whole
// from a count whose low byte alone is read.
constexpr uint32_t EntryLiteral = 0x8000u;
constexpr uint32_t EntryExceptional = 0x4000u;
constexpr uint32_t EntrySubTable = 0x2000u;
constexpr uint32_t EntryEnd = 0x1000u;
constexpr uint32_t EntryInvalid = EntryExceptional;
constexpr uint32_t EntryDropMask = 0x1Fu;
constexpr int32_t EntryLengthShift = 8;
constexpr uint32_t EntryLengthMask = 0xFu;
constexpr int32_t EntryValueShift = 16;

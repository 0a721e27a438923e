// Huffman decoding tables: the builders of the dynamic tables, the fixed tables and the symbol
// entries they are made of. Owns the table section of EngineState; reads the length lists
// the block decoder stored, and nothing of the input.
#include "sfxeng/huffman.h"

#include "sfxeng/engine_state.h"

namespace {

constexpr int32_t MaxCodeBits = 15;
constexpr int32_t CodeLengthSymbolCount = 19;
// What a code length adds to a symbol's entry: the bits to drop and the length field.
constexpr uint32_t EntryPerCodeBit = 1u + (1u << EntryLengthShift);
// Every field fits: 13 extra bits and a code of 15 stay below the 32 of the drop count; a
// base (at most 24577) or a second-level index fits the value's 16 bits.
static_assert(MaxCodeBits + 13 <= EntryDropMask && MaxCodeBits <= EntryLengthMask, "drop and length fit");
static_assert(LiteralTableSize <= 0xFFFF, "a second-level index fits the value");

inline uint32_t Bit(int32_t n) { return 1u << n; }

// The entries from 2^filled on are copies of the first 2^filled, up to 2^bits: each doubling
// copies everything below it, so a code of L bits, entered once in a table of 2^L entries,
// ends up in every entry whose low L bits are its own.
void DoubleUp(uint32_t* table, int32_t filled, int32_t bits) {
  for (; filled < bits; ++filled) __builtin_memcpy(table + Bit(filled), table, Bit(filled) * sizeof(uint32_t));
}

// The next code of the same length in canonical order, bits reversed (the first bit of the
// code in bit 0): adding 1 to a reversed code carries towards bit 0, so the highest clear bit
// is set and every bit above it cleared. The last code of a length is all ones and has no next.
inline uint32_t NextCode(uint32_t code, int32_t length) {
  uint32_t bit = Bit(31 - __builtin_clz(code ^ (Bit(length) - 1)));
  return (code & (bit - 1)) | bit;
}

inline bool EightUnused(const uint8_t* lengths) {
  uint64_t group;
  __builtin_memcpy(&group, lengths, sizeof group);
  return group == 0;
}

// Builds table for the count symbols whose lengths are given; symbols[s] is symbol s's entry
// without its length, tableBits the first level's width. Counting sort by length, then the
// canonical codes in order: the codes up to tableBits each take one entry of a table that is
// as wide as the current length and doubles as the length grows, so each code is entered
// once and nothing is cleared first (an entry copied before its code was entered is written
// again when it is: a complete code reaches every entry); longer codes fill second-level
// tables, each as wide as the codes under its prefix need. Entries that no code reaches only
// exist in the incomplete forms accepted below, where they are written as bad data.
bool BuildTable(uint32_t* table, const uint8_t* lengths, int32_t count, const uint32_t* symbols, int32_t tableBits,
                bool loneCodeAllowed) {
  // Most literals of a small block have no code: runs of zero lengths are passed over eight
  // at a time, here and in the sort.
  uint32_t lengthCounts[MaxCodeBits + 1] = {};
  int32_t s = 0;
  for (; s + 8 <= count; s += 8) {
    if (EightUnused(lengths + s)) continue;
    for (int32_t k = 0; k < 8; ++k) ++lengthCounts[lengths[s + k]];
  }
  for (; s < count; ++s) ++lengthCounts[lengths[s]];

  // Kraft sum: how much of the code space the lengths leave unused (negative: over-subscribed).
  // Alongside, where each length's symbols begin in the sorted order.
  int32_t left = 1;
  uint32_t used = 0;
  uint32_t offsets[MaxCodeBits + 1];
  for (int32_t len = 1; len <= MaxCodeBits; ++len) {
    left = left * 2 - static_cast<int32_t>(lengthCounts[len]);
    if (left < 0) return false;
    offsets[len] = used;
    used += lengthCounts[len];
  }
  if (left != 0) {
    if (used == 0) {
      // No codes: every entry is bad data (a block of literals alone has no distance code;
      // a code-length code without codes fails at its first length).
      table[0] = EntryInvalid;
      DoubleUp(table, 0, tableBits);
      return true;
    }
    if (!loneCodeAllowed || used != 1 || lengthCounts[1] != 1) return false;
    // A lone one-bit code is the 0 of RFC 1951's assignment; the 1 is no code.
    int32_t symbol = 0;
    while (lengths[symbol] == 0) ++symbol;
    table[0] = symbols[symbol] + EntryPerCodeBit;
    table[1] = EntryInvalid;
    DoubleUp(table, 1, tableBits);
    return true;
  }

  // Symbols by length, and within a length by symbol: the order of their canonical codes.
  // The unused symbols met in a group of eight go behind the used ones, where nothing reads.
  offsets[0] = used;
  uint16_t sorted[MaxLiteralSymbols];
  for (s = 0; s + 8 <= count; s += 8) {
    if (EightUnused(lengths + s)) continue;
    for (int32_t k = s; k < s + 8; ++k) sorted[offsets[lengths[k]]++] = static_cast<uint16_t>(k);
  }
  for (; s < count; ++s) sorted[offsets[lengths[s]]++] = static_cast<uint16_t>(s);
  const uint16_t* next = sorted;

  uint32_t code = 0;
  int32_t len = 1;
  while (lengthCounts[len] == 0) ++len;
  int32_t width = len;  // the first level holds 2^width entries so far
  while (len <= tableBits) {
    for (uint32_t n = lengthCounts[len]; n != 0; --n) {
      table[code] = symbols[*next++] + static_cast<uint32_t>(len) * EntryPerCodeBit;
      if (code == Bit(len) - 1) {  // the last code: the table is complete at this width
        DoubleUp(table, width, tableBits);
        return true;
      }
      code = NextCode(code, len);
    }
    do {
      ++len;
      if (len <= tableBits) {
        DoubleUp(table, width, len);
        width = len;
      }
    } while (lengthCounts[len] == 0);
  }

  // Codes longer than the first level. Codes with the same first tableBits bits come one after
  // another; each new prefix opens a second-level table behind the last one.
  const uint32_t firstMask = Bit(tableBits) - 1;
  uint32_t prefix = ~0u;
  uint32_t subStart = 0;
  uint32_t end = Bit(tableBits);
  uint32_t remaining = lengthCounts[len];
  for (;;) {
    if ((code & firstMask) != prefix) {
      prefix = code & firstMask;
      subStart = end;
      // As wide as the longest code under the prefix: the codes of this length left, and
      // then those of the longer lengths, until they cover the prefix's share of the code
      // space (a complete code always does).
      int32_t subBits = len - tableBits;
      uint32_t space = remaining;
      while (space < Bit(subBits)) {
        ++subBits;
        space = space * 2 + lengthCounts[tableBits + subBits];
      }
      end = subStart + Bit(subBits);
      table[prefix] = (subStart << EntryValueShift) | EntryExceptional | EntrySubTable |
                      (static_cast<uint32_t>(subBits) << EntryLengthShift) | static_cast<uint32_t>(tableBits);
    }
    uint32_t entry = symbols[*next++] + static_cast<uint32_t>(len - tableBits) * EntryPerCodeBit;
    for (uint32_t i = subStart + (code >> tableBits); i < end; i += Bit(len - tableBits)) table[i] = entry;
    if (code == Bit(len) - 1) return true;
    code = NextCode(code, len);
    if (--remaining == 0) {
      do {
        ++len;
        remaining = lengthCounts[len];
      } while (remaining == 0);
    }
  }
}

}  // namespace

bool BuildCodeLengthTable(const uint8_t* lengths, const uint32_t* symbols, uint32_t* table) {
  // The code-length code has no lone-code exception: an incomplete one is refused.
  return BuildTable(table, lengths, CodeLengthSymbolCount, symbols, CodeLengthTableBits, false);
}

bool BuildLiteralTable(const uint8_t* lengths, int32_t count, const uint32_t* symbols, uint32_t* table) {
  // A code without end-of-block describes a block that cannot end.
  return count > 256 && lengths[256] != 0 && BuildTable(table, lengths, count, symbols, LiteralTableBits, true);
}

bool BuildDistanceTable(const uint8_t* lengths, int32_t count, const uint32_t* symbols, uint32_t* table) {
  return BuildTable(table, lengths, count, symbols, DistanceTableBits, true);
}

void BuildFixedTables(EngineState& e) {
  // Literals; end-of-block; lengths 3 to 258, each base the last plus 2^(its extra bits),
  // the extra bits growing by one every four symbols from symbol 265, and 258 on its own.
  for (uint32_t s = 0; s < 256; ++s) e.Huffman.LiteralSymbols[s] = EntryLiteral | (s << EntryValueShift);
  e.Huffman.LiteralSymbols[256] = EntryExceptional | EntryEnd;
  uint32_t base = 3;
  for (uint32_t i = 0; i < 28; ++i) {
    uint32_t extra = i < 8 ? 0 : (i - 4) / 4;
    e.Huffman.LiteralSymbols[257 + i] = (base << EntryValueShift) | extra;
    base += 1u << extra;
  }
  e.Huffman.LiteralSymbols[285] = 258u << EntryValueShift;
  e.Huffman.LiteralSymbols[286] = EntryInvalid;
  e.Huffman.LiteralSymbols[287] = EntryInvalid;
  // Distances 1 to 32768: no extra bits for the first four, then one more every two symbols.
  base = 1;
  for (uint32_t s = 0; s < 30; ++s) {
    uint32_t extra = s < 4 ? 0 : s / 2 - 1;
    e.Huffman.DistanceSymbols[s] = (base << EntryValueShift) | extra;
    base += 1u << extra;
  }
  e.Huffman.DistanceSymbols[30] = EntryInvalid;
  e.Huffman.DistanceSymbols[31] = EntryInvalid;
  // Code lengths 0 to 15, and the repeats 16, 17 and 18 with their 2, 3 and 7 extra bits.
  for (uint32_t s = 0; s < CodeLengthSymbolCount; ++s) e.Huffman.CodeLengthSymbols[s] = s << EntryValueShift;
  e.Huffman.CodeLengthSymbols[16] |= 2;
  e.Huffman.CodeLengthSymbols[17] |= 3;
  e.Huffman.CodeLengthSymbols[18] |= 7;

  // The fixed codes of RFC 1951 (3.2.6), all 288 and 32 symbols: complete codes.
  uint8_t lengths[MaxLiteralSymbols];
  for (int32_t s = 0; s < 144; ++s) lengths[s] = 8;
  for (int32_t s = 144; s < 256; ++s) lengths[s] = 9;
  for (int32_t s = 256; s < 280; ++s) lengths[s] = 7;
  for (int32_t s = 280; s < MaxLiteralSymbols; ++s) lengths[s] = 8;
  BuildTable(e.Huffman.FixedTables.Literal, lengths, MaxLiteralSymbols, e.Huffman.LiteralSymbols, LiteralTableBits, false);
  for (int32_t s = 0; s < MaxDistanceSymbols; ++s) lengths[s] = 5;
  BuildTable(e.Huffman.FixedTables.Distance, lengths, MaxDistanceSymbols, e.Huffman.DistanceSymbols, DistanceTableBits, false);
}

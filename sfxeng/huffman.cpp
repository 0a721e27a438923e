// Huffman decoding tables: the dynamic builders, the fixed codes and their saved copies. Owns
// the length lists and tables of EngineState; reads nothing of the input.
#include "sfxeng/huffman.h"

#include "sfxeng/engine_state.h"

const int32_t LengthBase[32] = {0,  3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27,
                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 259, 0};
const int32_t LengthExtra[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
const int32_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 0};
const int32_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6, 6,
                                   7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};

namespace {

constexpr int32_t MaxCodeBits = 15;
constexpr int32_t CodeLengthTableBits = 7;
constexpr int32_t MaxSymbols = 288;
constexpr int32_t FixedLiteralCount = 288;  // symbols 286 and 287 have codes but no meaning
constexpr int32_t FixedLengthsSaved = 300;
static_assert(FirstLevelBits + SecondLevelBits == MaxCodeBits, "two levels cover every code");
// Every value a decode entry carries fits its field.
static_assert(32769u <= DecodeValueMask && 13u <= DecodeExtraMask, "bases and extra counts fit their fields");
static_assert(FirstLevelSize + 287 * SecondLevelSize <= DecodeSubIndexMask,
              "a second-level index fits its field");

enum TCodeKind { CodeLengthCode, LiteralCode, DistanceCode };

// One table to build: the length list and the tables it fills.
struct TCodeBuild {
  TCodeKind Kind;
  const int32_t* Lengths;
  int32_t Count;     // symbols: 19, HLIT or HDIST
  uint32_t* Table;   // symbol entries (first level, then 64-entry second-level tables)
  uint32_t* Decode;  // decode entries at the same indexes; null for the code-length code
  int32_t FirstSize;
};

uint32_t DecodeEntry(TCodeKind kind, int32_t symbol, int32_t length) {
  uint32_t bits = static_cast<uint32_t>(length);
  if (kind == LiteralCode) {
    if (symbol < 256) return DecodeLiteral | (static_cast<uint32_t>(symbol) << DecodeValueShift) | bits;
    if (symbol == 256) return DecodeEnd | bits;
    if (symbol > 285) return DecodeInvalid | bits;
    int32_t i = symbol - 256;
    return (static_cast<uint32_t>(LengthBase[i]) << DecodeValueShift) |
           (static_cast<uint32_t>(LengthExtra[i]) << DecodeExtraShift) | bits;
  }
  if (symbol > 29) return DecodeInvalid | bits;
  return (static_cast<uint32_t>(DistanceBase[symbol]) << DecodeValueShift) |
         (static_cast<uint32_t>(DistanceExtra[symbol]) << DecodeExtraShift) | bits;
}

uint32_t ReverseBits(uint32_t code, int32_t length) {
  uint32_t reversed = 0;
  for (int32_t i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1u);
    code >>= 1;
  }
  return reversed;
}

// Enters symbol with its code (table index r, the code's first bit in bit 0) into both tables.
void FillCode(const TCodeBuild& b, int32_t symbol, int32_t length, uint32_t r, int32_t& subTables) {
  uint32_t entry = DecodeEntry(b.Kind, symbol, length);
  if (length <= FirstLevelBits) {
    for (uint32_t i = r; i < static_cast<uint32_t>(b.FirstSize); i += 1u << length) {
      b.Table[i] = static_cast<uint32_t>(symbol);
      if (b.Decode != nullptr) b.Decode[i] = entry;
    }
    return;
  }
  uint32_t first = r & (FirstLevelSize - 1);
  if (b.Table[first] == TableEmpty) {
    b.Table[first] = TableSubTable | static_cast<uint32_t>(subTables);
    b.Decode[first] = DecodeSubTable | static_cast<uint32_t>(FirstLevelSize + subTables * SecondLevelSize);
    ++subTables;
  }
  uint32_t base = FirstLevelSize + (b.Table[first] & ~TableSubTable) * SecondLevelSize;
  for (uint32_t i = r >> FirstLevelBits; i < static_cast<uint32_t>(SecondLevelSize); i += 1u << (length - FirstLevelBits)) {
    b.Table[base + i] = static_cast<uint32_t>(symbol);
    b.Decode[base + i] = entry;
  }
}

// The shared dynamic build: counting sort by length, then codes assigned downward from all
// ones (for a complete code, exactly RFC 1951's canonical codes) and entered into the tables.
// Entries that no code reaches keep the empty marker and decode as bad data; the incomplete
// codes accepted are exactly those zlib accepts, so that no stream it refuses decodes here.
bool BuildTable(const TCodeBuild& b) {
  for (int32_t i = 0; i < b.FirstSize; ++i) {
    b.Table[i] = TableEmpty;
    if (b.Decode != nullptr) b.Decode[i] = DecodeInvalid;
  }

  int32_t counts[MaxCodeBits + 1] = {};
  for (int32_t s = 0; s < b.Count; ++s) ++counts[b.Lengths[s]];
  int32_t starts[MaxCodeBits + 1];
  starts[0] = 0;
  for (int32_t len = 1; len <= MaxCodeBits; ++len) starts[len] = starts[len - 1] + counts[len - 1];
  int32_t sorted[MaxSymbols];
  for (int32_t s = 0; s < b.Count; ++s) sorted[starts[b.Lengths[s]]++] = s;

  // Kraft sum: how much of the code space the lengths leave unused (negative: over-subscribed).
  int32_t left = 1;
  for (int32_t len = 1; len <= MaxCodeBits; ++len) {
    left = left * 2 - counts[len];
    if (left < 0) return false;  // over-subscribed: tables left empty
  }
  int32_t used = b.Count - counts[0];
  if (left > 0) {
    // No codes: every entry stays empty, and decoding one is bad data (a block of literals
    // alone has no distance code).
    if (used == 0) return true;
    if (b.Kind != CodeLengthCode && used == 1 && counts[1] == 1) {
      // A lone one-bit code is the 0 of RFC 1951's assignment; the 1 stays empty.
      int32_t subTables = 0;
      FillCode(b, sorted[b.Count - 1], 1, 0, subTables);
      return true;
    }
  }

  uint32_t accumulator = 0;
  uint32_t step = 0;
  int32_t previous = 0;
  int32_t subTables = 0;
  for (int32_t k = b.Count - 1; k >= 0; --k) {
    int32_t symbol = sorted[k];
    int32_t length = b.Lengths[symbol];
    if (length == 0) break;
    accumulator += step;
    uint32_t code = ((accumulator ^ 0xFFFFu) & 0xFFFFu) >> (16 - length);
    FillCode(b, symbol, length, ReverseBits(code, length), subTables);
    if (length != previous) {
      previous = length;
      step = 1u << (16 - length);
    }
  }
  return left == 0;  // other incomplete codes are filled as the assignment gives, then refused
}

}  // namespace

bool BuildCodeLengthTable() {
  TCodeBuild b = {CodeLengthCode, Engine.CodeLengthLengths, 19, Engine.CodeLengthTable, nullptr,
                  1 << CodeLengthTableBits};
  // The code-length code has no lone-code exception: an incomplete one is refused, and with
  // no codes at all the first code length read is bad data.
  return BuildTable(b);
}

bool BuildLiteralTable() {
  TCodeBuild b = {LiteralCode, Engine.LiteralLengths, Engine.Hlit, Engine.LiteralTable, Engine.LiteralDecode,
                  FirstLevelSize};
  // A code without end-of-block describes a block that cannot end.
  return BuildTable(b) && Engine.LiteralLengths[256] != 0;
}

bool BuildDistanceTable() {
  TCodeBuild b = {DistanceCode, Engine.DistanceLengths, Engine.Hdist, Engine.DistanceTable,
                  Engine.DistanceDecode, FirstLevelSize};
  return BuildTable(b);
}

namespace {

// Enters codes first..first + count - 1 of one length for symbols from symbol on.
void EnterFixed(TCodeKind kind, uint32_t* table, uint32_t* decode, int32_t* lengths, int32_t symbol,
                int32_t count, int32_t length, uint32_t firstCode) {
  for (int32_t k = 0; k < count; ++k, ++symbol) {
    lengths[symbol] = length;
    uint32_t r = ReverseBits(firstCode + static_cast<uint32_t>(k), length);
    uint32_t entry = DecodeEntry(kind, symbol, length);
    for (uint32_t i = r; i < static_cast<uint32_t>(FirstLevelSize); i += 1u << length) {
      table[i] = static_cast<uint32_t>(symbol);
      decode[i] = entry;
    }
  }
}

}  // namespace

void BuildFixedTables() {
  EnterFixed(LiteralCode, Engine.LiteralTable, Engine.LiteralDecode, Engine.LiteralLengths, 0, 144, 8, 0x30);
  EnterFixed(LiteralCode, Engine.LiteralTable, Engine.LiteralDecode, Engine.LiteralLengths, 144, 112, 9, 0x190);
  EnterFixed(LiteralCode, Engine.LiteralTable, Engine.LiteralDecode, Engine.LiteralLengths, 256, 24, 7, 0x00);
  EnterFixed(LiteralCode, Engine.LiteralTable, Engine.LiteralDecode, Engine.LiteralLengths, 280, 6, 8, 0xC0);
  EnterFixed(DistanceCode, Engine.DistanceTable, Engine.DistanceDecode, Engine.DistanceLengths, 0, 30, 5, 0);
  for (int32_t s = 0; s < 32; ++s) Engine.DistanceLengths[s] = 5;
  // The codes of literal/length 286 and 287 (0xC6, 0xC7) and of distances 30 and 31 keep
  // symbol 0 in the symbol tables; valid data never holds them, so they decode as bad data.
  for (int32_t k = 286; k < FixedLiteralCount; ++k) {
    uint32_t r = ReverseBits(0xC0u + static_cast<uint32_t>(k - 280), 8);
    for (uint32_t i = r; i < static_cast<uint32_t>(FirstLevelSize); i += 1u << 8) Engine.LiteralDecode[i] = DecodeInvalid | 8u;
  }
  for (uint32_t code = 30; code < 32; ++code) {
    uint32_t r = ReverseBits(code, 5);
    for (uint32_t i = r; i < static_cast<uint32_t>(FirstLevelSize); i += 1u << 5) Engine.DistanceDecode[i] = DecodeInvalid | 5u;
  }
  for (int32_t i = 0; i < FirstLevelSize; ++i) {
    Engine.FixedLiteralTable[i] = Engine.LiteralTable[i];
    Engine.FixedDistanceTable[i] = Engine.DistanceTable[i];
    Engine.FixedLiteralDecode[i] = Engine.LiteralDecode[i];
    Engine.FixedDistanceDecode[i] = Engine.DistanceDecode[i];
  }
  for (int32_t i = 0; i < FixedLengthsSaved; ++i) Engine.FixedLiteralLengths[i] = Engine.LiteralLengths[i];
  for (int32_t i = 0; i < 32; ++i) Engine.FixedDistanceLengths[i] = Engine.DistanceLengths[i];
}

void RestoreFixedTables() {
  __builtin_memcpy(Engine.LiteralTable, Engine.FixedLiteralTable, sizeof Engine.FixedLiteralTable);
  __builtin_memcpy(Engine.DistanceTable, Engine.FixedDistanceTable, sizeof Engine.FixedDistanceTable);
  __builtin_memcpy(Engine.LiteralDecode, Engine.FixedLiteralDecode, sizeof Engine.FixedLiteralDecode);
  __builtin_memcpy(Engine.DistanceDecode, Engine.FixedDistanceDecode, sizeof Engine.FixedDistanceDecode);
  __builtin_memcpy(Engine.LiteralLengths, Engine.FixedLiteralLengths, sizeof Engine.FixedLiteralLengths);
  __builtin_memcpy(Engine.DistanceLengths, Engine.FixedDistanceLengths, sizeof Engine.FixedDistanceLengths);
}

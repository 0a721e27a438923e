// The DEFLATE block decoder for method 8 entries: block headers, stored blocks, dynamic
// headers and the symbol loop, with the bit reader kept in locals. Tables come from
// huffman.cpp, buffers and flushes from stream.cpp.
#include "sfxeng/inflate.h"

#include "sfxeng/engine_state.h"
#include "sfxeng/huffman.h"
#include "sfxeng/stream.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every test of untrusted stream data goes through END_BLOCK_IF, or, inside the symbol
// decoders, through BAD_SYMBOL_IF, whose StepBad the block loop hands to END_BLOCK_IF. Bad
// data ends the decoding of the entry without a status: InflateEntry returns false, and the
// writer fails the entry as damaged data whatever its CRC and size. Each function that uses
// END_BLOCK_IF has a `bad_data:` label that stores what must be stored and returns false.
#define END_BLOCK_IF(condition)                            \
  do {                                                     \
    if (__builtin_expect(!!(condition), 0)) goto bad_data; \
  } while (0)
#define BAD_SYMBOL_IF(condition)                                \
  do {                                                          \
    if (__builtin_expect(!!(condition), 0)) return StepBad;     \
  } while (0)

#if defined(__GNUC__)
#define QB_INLINE inline __attribute__((always_inline))
#define QB_NOINLINE __attribute__((noinline))
#else
#define QB_INLINE inline
#define QB_NOINLINE
#endif

namespace {

constexpr int32_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t MaxMatch = 258;
constexpr uint32_t MaxDistance = 32768;
static_assert(MaxDistance <= HistorySize, "the kept history covers every distance");

// ---------------------------------------------------------------------------------------
// Bit reader. Bits are taken least significant first. Buf holds the valid bits in its low
// end; the bits above them are either zero or the true next bits of the stream (a word load
// brings in more than it counts), so OR-ing input in at the count never changes them. The
// count of valid bits is the low byte of Count: consuming an entry subtracts the whole entry
// (huffman.h), which saves a mask in the symbol loop and leaves the bits above the low byte
// meaningless. Next is the first byte not yet counted into Buf; nothing at or beyond End
// (InBuffer + InFill) is ever read. Between calls EngineState holds the position as InPos
// (byte) and InBitOffset (0..7).

typedef uintptr_t TBitBuf;  // a machine word: 64 bits on x86-64, 32 on the shipped i686
constexpr uint32_t BitBufBits = sizeof(TBitBuf) * 8;
constexpr uint32_t WordBytes = sizeof(TBitBuf);

struct TBitReader {
  const uint8_t* Next;
  const uint8_t* End;
  TBitBuf Buf;
  uint32_t Count;
};

QB_INLINE uint32_t Avail(const TBitReader& r) { return r.Count & 0xFFu; }

QB_INLINE TBitBuf LoadWord(const uint8_t* p) {
  TBitBuf w;
  __builtin_memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = sizeof w == 8 ? static_cast<TBitBuf>(__builtin_bswap64(w)) : static_cast<TBitBuf>(__builtin_bswap32(static_cast<uint32_t>(w)));
#endif
  return w;
}

// Fast fill: needs WordBytes readable bytes at Next. Loads a whole word behind the valid
// bits and counts the whole bytes of it that fit, without a test: afterwards at least
// FillBits (56 or 24) and at most BitBufBits - 1 bits are valid, and every bit of Buf is a
// true bit of the stream.
constexpr uint32_t FillBits = BitBufBits - 8;
QB_INLINE void FillFast(TBitReader& r) {
  r.Buf |= LoadWord(r.Next) << (r.Count & (BitBufBits - 1));
  r.Next += (WordBytes - 1) - ((r.Count >> 3) & (WordBytes - 1));
  r.Count |= FillBits;
}

// Careful fill: byte by byte, never at or past End. Near the end of the package it may leave
// fewer bits than a code needs; callers then test Avail.
QB_INLINE void FillCareful(TBitReader& r) {
  while (Avail(r) < FillBits && r.Next < r.End) {
    r.Buf |= static_cast<TBitBuf>(*r.Next++) << Avail(r);
    r.Count += 8;
  }
}

QB_INLINE void Drop(TBitReader& r, uint32_t n) {
  r.Buf >>= n;
  r.Count -= n;
}

// Drops the bits of a table entry: its low byte is the count, below BitBufBits.
QB_INLINE void Consume(TBitReader& r, uint32_t entry) {
  r.Buf >>= entry & (BitBufBits - 1);
  r.Count -= entry;
}

QB_INLINE uint32_t LowBits(TBitBuf buf, uint32_t n) { return static_cast<uint32_t>(buf) & ((1u << n) - 1); }

QB_INLINE uint32_t Peek(const TBitReader& r, uint32_t n) { return LowBits(r.Buf, n); }

void LoadReader(EngineState& engine, TBitReader& r) {
  r.Next = engine.Stream.InBuffer + engine.Stream.InPos;
  r.End = engine.Stream.InBuffer + engine.Stream.InFill;
  r.Buf = 0;
  r.Count = 0;
  FillCareful(r);
  uint32_t skip = static_cast<uint32_t>(engine.Stream.InBitOffset);
  Drop(r, skip < Avail(r) ? skip : Avail(r));
}

void StoreReader(EngineState& engine, const TBitReader& r) {
  int32_t position = static_cast<int32_t>((r.Next - engine.Stream.InBuffer) * 8 - static_cast<int32_t>(Avail(r)));
  StoreInputPosition(engine, position);
}

// Reads n bits (n ≤ 16) through the careful fill; false when the package ends first.
QB_INLINE bool Take(TBitReader& r, uint32_t n, uint32_t& value) {
  if (Avail(r) < n) {
    FillCareful(r);
    if (Avail(r) < n) return false;
  }
  value = Peek(r, n);
  Drop(r, n);
  return true;
}

// ---------------------------------------------------------------------------------------
// The symbol loop.

constexpr uint32_t LiteralMask = (1u << LiteralTableBits) - 1;
constexpr uint32_t DistanceMask = (1u << DistanceTableBits) - 1;

QB_INLINE uint32_t ValueOf(uint32_t entry) { return entry >> EntryValueShift; }
QB_INLINE uint32_t SubTableBits(uint32_t entry) { return (entry >> EntryLengthShift) & EntryLengthMask; }
// The extra bits of a length or distance entry, from the buffer as it was before the entry's
// bits were dropped: the bits to drop, less the code's own.
QB_INLINE uint32_t ExtraBits(TBitBuf before, uint32_t entry) {
  return LowBits(before, entry & EntryDropMask) >> ((entry >> EntryLengthShift) & EntryLengthMask);
}

// Budgets of the fast loop, counted in bits dropped since the last fast fill. A drop of n
// bits needs n valid bits: at most FillBits - n dropped before it (FillBits is 56 on a 64-bit
// reader, 24 on a 32-bit one). A table lookup decodes correctly when the bits it indexes
// with are true bits of the stream, and after a fast fill all BitBufBits of Buf are: so a
// first-level lookup of LiteralTableBits or DistanceTableBits only needs that many bits left
// of the word, and may come before the next fill, whose load then overlaps the table's. A
// code that goes on into a second level has at most 15 bits in all, and a length or distance
// entry drops its extra bits with its code.
constexpr uint32_t MaxLengthBits = 15 + 5;
constexpr uint32_t MaxDistanceBits = 15 + 13;
constexpr uint32_t MaxLiteralBits = 15;
constexpr bool FitsBeforeLookup(uint32_t dropped, uint32_t tableBits) { return dropped + tableBits <= BitBufBits; }
// A 64-bit reader decodes up to three first-level literals per fill, the last lookup before
// the fill; or one or two and then a length or a literal of a second-level code. Before a
// distance it fills only when the distance and the next lookup would not fit.
constexpr bool WideReader = BitBufBits == 64;
static_assert(!WideReader || (3 * LiteralTableBits <= FillBits && FitsBeforeLookup(3 * LiteralTableBits, LiteralTableBits)),
              "three literals fit a fill, the next lookup behind them");
static_assert(!WideReader || (2 * LiteralTableBits + MaxLengthBits <= FillBits &&
                              FitsBeforeLookup(2 * LiteralTableBits + MaxLengthBits, DistanceTableBits) &&
                              FitsBeforeLookup(2 * LiteralTableBits + MaxLiteralBits, LiteralTableBits)),
              "two literals and a length or a long literal fit, the next lookup behind them");
constexpr uint32_t WideDistanceBits = MaxDistanceBits + LiteralTableBits;
static_assert(!WideReader || (WideDistanceBits <= FillBits &&
                              FitsBeforeLookup(BitBufBits - 1 - WideDistanceBits + MaxDistanceBits, LiteralTableBits)),
              "a distance fits without a fill while it and the next lookup are valid");
// A 32-bit reader decodes one or two first-level literals per fill, or a length, or a
// literal of a second-level code, and fills after the distance's first lookup and again
// between a distance's two levels: a distance of the first level, or the rest of one in the
// second, fits one fill with its extra bits and the next lookup.
static_assert(WideReader || (2 * LiteralTableBits <= FillBits && FitsBeforeLookup(2 * LiteralTableBits, LiteralTableBits)),
              "two literals fit a fill, the next lookup behind them");
static_assert(WideReader || (MaxLengthBits <= FillBits && FitsBeforeLookup(MaxLengthBits, DistanceTableBits) &&
                             FitsBeforeLookup(MaxLiteralBits, LiteralTableBits)),
              "a length or a long literal fits a fill, the next lookup behind it");
static_assert(WideReader || (DistanceTableBits + 13 <= FillBits && MaxDistanceBits - DistanceTableBits <= FillBits &&
                             FitsBeforeLookup(DistanceTableBits + 13, LiteralTableBits) &&
                             FitsBeforeLookup(MaxDistanceBits - DistanceTableBits, LiteralTableBits)),
              "each level of a distance fits a fill with its extra bits, the next lookup behind it");
// The fast loop runs while this many bytes lie between Next and End: each fill reads one
// word at Next and moves it on by less than a word, and an iteration fills at most twice
// (64-bit) or three times (32-bit), after the fill before the first iteration.
constexpr int32_t FillsPerIteration = WideReader ? 2 : 3;
constexpr int32_t FastInputMargin = (FillsPerIteration + 1) * static_cast<int32_t>(WordBytes);
static_assert(FastInputMargin <= InMargin + HeaderReserve, "the fast path runs on ordinary input");

// Match copies move Chunk bytes at a time (16 where the processor has 16-byte registers, 8
// otherwise), the first two chunks without a test (a run of one byte: two chunks at a time
// with 8-byte stores), and may so write up to CopyOverrun bytes past the match's end, into
// bytes not yet produced. A match starts below WindowSize, so the
// slack behind the window holds the longest match and the overrun.
#if defined(__SSE2__)
constexpr uint32_t Chunk = 16;
#else
constexpr uint32_t Chunk = 8;
#endif
constexpr uint32_t CopyOverrun = 2 * Chunk;
static_assert(WindowSize - 1 + MaxMatch + CopyOverrun <= WindowSize + WindowSlack,
              "a match copy stays inside the window's slack");

QB_INLINE void CopyChunk(uint8_t* dst, const uint8_t* src) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
#else
  uint64_t v;
  __builtin_memcpy(&v, src, 8);
  __builtin_memcpy(dst, &v, 8);
#endif
}

QB_INLINE void Copy8(uint8_t* dst, const uint8_t* src) {
  uint64_t v;
  __builtin_memcpy(&v, src, 8);
  __builtin_memcpy(dst, &v, 8);
}

// Copies the match that ends at end from distance bytes back, forward, as RFC 1951 requires
// of overlapping copies.
QB_INLINE void CopyMatch(uint8_t* dst, uint32_t distance, uint8_t* end) {
  const uint8_t* src = dst - distance;
  if (distance >= Chunk) {
    // Every chunk reads bytes at least a chunk behind it: already final.
    CopyChunk(dst, src);
    CopyChunk(dst + Chunk, src + Chunk);
    dst += 2 * Chunk;
    src += 2 * Chunk;
    while (dst < end) {
      CopyChunk(dst, src);
      dst += Chunk;
      src += Chunk;
    }
  } else if (distance >= 8) {
    do {
      Copy8(dst, src);
      dst += 8;
      src += 8;
    } while (dst < end);
  } else if (distance == 1) {
    // A run of the last byte.
#if defined(__SSE2__)
    __m128i v = _mm_set1_epi8(static_cast<char>(*src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), v);
    for (dst += 32; dst < end; dst += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
#else
    uint64_t v = 0x0101010101010101ull * *src;
    do {
      __builtin_memcpy(dst, &v, 8);
      __builtin_memcpy(dst + 8, &v, 8);
      dst += 16;
    } while (dst < end);
#endif
  } else {
    // Distances 2 to 7: each 8-byte copy reads distance final bytes and then bytes the copy
    // before it wrote, so only its first distance bytes are sure; the next one starts there.
    do {
      Copy8(dst, src);
      dst += distance;
      src += distance;
    } while (dst < end);
  }
}

enum TStep { StepNext, StepEnd, StepBad };

// Decodes symbols while out is below the window end and FastInputMargin bytes of input lie
// ahead, with fast fills, no test of the input's end, and the next literal/length entry
// looked up before the current symbol is finished. Returns StepNext when a margin runs out,
// with the reader at the first symbol not decoded.
QB_INLINE TStep DecodeFast(TBitReader& r, uint8_t* const window, uint8_t*& out, const TDecodeTables& tables) {
  const uint32_t* const literals = tables.Literal;
  const uint32_t* const distances = tables.Distance;
  uint8_t* const outStop = window + WindowSize;
  const uint8_t* const inStop = r.End - FastInputMargin;
  FillFast(r);
  uint32_t e = literals[r.Buf & LiteralMask];
  do {
    // Here a fast fill has just been made, and e is the entry its bits begin with.
    TBitBuf before = r.Buf;
    Consume(r, e);
    if (e & EntryLiteral) {
      *out++ = static_cast<uint8_t>(ValueOf(e));
      e = literals[r.Buf & LiteralMask];
      if (WideReader) {
        before = r.Buf;
        Consume(r, e);
        if (e & EntryLiteral) {
          *out++ = static_cast<uint8_t>(ValueOf(e));
          e = literals[r.Buf & LiteralMask];
          before = r.Buf;
          Consume(r, e);
          if (e & EntryLiteral) {
            *out++ = static_cast<uint8_t>(ValueOf(e));
            e = literals[r.Buf & LiteralMask];
            FillFast(r);
            continue;
          }
        }
        // e, dropped already, is no first-level literal: decoded below.
      } else {
        if (e & EntryLiteral) {
          Consume(r, e);
          *out++ = static_cast<uint8_t>(ValueOf(e));
          e = literals[r.Buf & LiteralMask];
        }
        // e is not dropped yet; its bits stay as they are through the fill.
        FillFast(r);
        continue;
      }
    }
    if (e & EntryExceptional) {
      if (e & EntrySubTable) {
        e = literals[ValueOf(e) + Peek(r, SubTableBits(e))];
        before = r.Buf;
        Consume(r, e);
        if (e & EntryLiteral) {
          *out++ = static_cast<uint8_t>(ValueOf(e));
          e = literals[r.Buf & LiteralMask];
          FillFast(r);
          continue;
        }
      }
      if (e & EntryExceptional) {
        BAD_SYMBOL_IF(!(e & EntryEnd));  // no code of this table
        return StepEnd;
      }
    }
    uint32_t length = ValueOf(e) + ExtraBits(before, e);

    e = distances[r.Buf & DistanceMask];
    if (!WideReader || Avail(r) < WideDistanceBits) FillFast(r);
    if (e & EntryExceptional) {
      BAD_SYMBOL_IF(!(e & EntrySubTable));
      Consume(r, e);
      if (!WideReader) FillFast(r);
      e = distances[ValueOf(e) + Peek(r, SubTableBits(e))];
      BAD_SYMBOL_IF(e & EntryExceptional);
    }
    before = r.Buf;
    Consume(r, e);
    uint32_t distance = ValueOf(e) + ExtraBits(before, e);
    // The history of every entry starts empty; after a slide the window holds 32 KB of it.
    BAD_SYMBOL_IF(distance > static_cast<uintptr_t>(out - window));
    uint8_t* dst = out;
    out += length;
    // The next entry and the fill come before the copy, so that their loads overlap it.
    e = literals[r.Buf & LiteralMask];
    FillFast(r);
    CopyMatch(dst, distance, out);
  } while (out < outStop && r.Next <= inStop);
  return StepNext;
}

// Decodes one symbol with every read checked against the bits the package still holds.
TStep DecodeCareful(TBitReader& r, uint8_t* const window, uint8_t*& out, const TDecodeTables& tables) {
  const uint32_t* const literals = tables.Literal;
  const uint32_t* const distances = tables.Distance;
  FillCareful(r);
  uint32_t e = literals[r.Buf & LiteralMask];
  if (e & EntrySubTable) {
    BAD_SYMBOL_IF(Avail(r) < LiteralTableBits);
    Consume(r, e);
    FillCareful(r);
    e = literals[ValueOf(e) + Peek(r, SubTableBits(e))];
  }
  BAD_SYMBOL_IF((e & (EntryExceptional | EntryEnd)) == EntryExceptional);
  BAD_SYMBOL_IF(Avail(r) < (e & EntryDropMask));
  TBitBuf before = r.Buf;
  Consume(r, e);
  if (e & EntryLiteral) {
    *out++ = static_cast<uint8_t>(ValueOf(e));
    return StepNext;
  }
  if (e & EntryEnd) return StepEnd;
  uint32_t length = ValueOf(e) + ExtraBits(before, e);

  FillCareful(r);
  e = distances[r.Buf & DistanceMask];
  if (e & EntrySubTable) {
    BAD_SYMBOL_IF(Avail(r) < DistanceTableBits);
    Consume(r, e);
    FillCareful(r);
    e = distances[ValueOf(e) + Peek(r, SubTableBits(e))];
  }
  BAD_SYMBOL_IF(e & EntryExceptional);
  BAD_SYMBOL_IF(Avail(r) < (e & EntryDropMask));
  before = r.Buf;
  Consume(r, e);
  uint32_t distance = ValueOf(e) + ExtraBits(before, e);
  BAD_SYMBOL_IF(distance > static_cast<uintptr_t>(out - window));
  CopyMatch(out, distance, out + length);
  out += length;
  return StepNext;
}

// Decodes symbols with the given tables until end-of-block, from the block's reader. The
// reader and the window position live in locals (a copy of the reader: bytes written through
// the window could otherwise be its fields, for all the compiler knows); they are stored back
// before RefillInput (which moves the buffer) and FlushWindow (which slides the window), and
// at the end of the block.
QB_NOINLINE bool DecodeHuffmanBlock(EngineState& engine, const TBitReader& blockReader, const TDecodeTables& tables) {
  uint8_t* const window = engine.Stream.OutWindow;
  uint8_t* out = window + engine.Stream.WinPos;
  TBitReader r = blockReader;
  TStep step = StepNext;
  for (;;) {
    if (out < window + WindowSize && r.End - r.Next >= FastInputMargin) {
      step = DecodeFast(r, window, out, tables);
      if (step != StepNext) break;
    }
    if (out >= window + WindowSize) {
      StoreWindowPosition(engine, static_cast<int32_t>(out - window));
      FlushWindow(engine);
      out = window + engine.Stream.WinPos;
      if (!OutputGoesOn(engine)) break;
      continue;
    }
    // Near the end of the buffered input: refill once InLimit is reached, else decode this
    // symbol with every read checked.
    StoreReader(engine, r);
    if (engine.Stream.InPos >= engine.Stream.InLimit) {
      StoreWindowPosition(engine, static_cast<int32_t>(out - window));
      RefillInput(engine);
      // The buffer has moved: the locals no longer describe it.
      if (engine.Report.Status != StatusOk) return false;
      LoadReader(engine, r);
      if (r.End - r.Next >= FastInputMargin) continue;
    }
    step = DecodeCareful(r, window, out, tables);
    if (step != StepNext) break;
  }
  StoreReader(engine, r);
  StoreWindowPosition(engine, static_cast<int32_t>(out - window));
  END_BLOCK_IF(step == StepBad);
  return OutputGoesOn(engine);
bad_data:
  return false;
}

// ---------------------------------------------------------------------------------------
// Block headers. They are read under the HeaderReserve bytes that InflateEntry secures, so
// no refill is needed; near the end of the package the careful reads stop at End.

bool CopyStoredBlock(EngineState& engine) {
  AlignInputToByte(engine);
  // LEN, then NLEN, its complement.
  END_BLOCK_IF(engine.Stream.InFill - engine.Stream.InPos < 4);
  {
    const uint8_t* field = engine.Stream.InBuffer + engine.Stream.InPos;
    uint32_t length = static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8);
    uint32_t check = static_cast<uint32_t>(field[2]) | (static_cast<uint32_t>(field[3]) << 8);
    END_BLOCK_IF((length ^ check) != 0xFFFFu);
    SkipInput(engine, 4);
    return CopyStoredData(engine, length);
  }
bad_data:
  return false;
}

// A dynamic block's header as read, for the builders: the counts, the code-length code's
// lengths in symbol order, then HLIT literal/length lengths directly followed by HDIST
// distance lengths (a repeat may run from the one into the other; it is stored eight at a
// time, and may write up to seven lengths past its end).
struct TDynamicHeader {
  int32_t Hlit;
  int32_t Hdist;
  int32_t Hclen;
  uint8_t CodeLengthLengths[19];
  uint8_t CodeLengths[MaxLiteralSymbols + MaxDistanceSymbols + 8];
};

bool ReadDynamicHeader(TBitReader& r, TDynamicHeader& h) {
  uint32_t v = 0;
  __builtin_memset(h.CodeLengthLengths, 0, sizeof h.CodeLengthLengths);
  END_BLOCK_IF(!Take(r, 5, v));
  h.Hlit = static_cast<int32_t>(v) + 257;
  END_BLOCK_IF(!Take(r, 5, v));
  h.Hdist = static_cast<int32_t>(v) + 1;
  END_BLOCK_IF(!Take(r, 4, v));
  h.Hclen = static_cast<int32_t>(v) + 4;
  // Literal/length symbols 286 and 287 and distances 30 and 31 have no meaning: counts that
  // take them in are bad data, as zlib holds them.
  END_BLOCK_IF(h.Hlit > 286 || h.Hdist > 30);
  for (int32_t i = 0; i < h.Hclen; ++i) {
    END_BLOCK_IF(!Take(r, 3, v));
    h.CodeLengthLengths[CodeLengthOrder[i]] = static_cast<uint8_t>(v);
  }
  return true;
bad_data:
  return false;
}

// The literal/length and distance lengths, decoded with the code-length table.
bool ReadCodeLengths(TBitReader& blockReader, const uint32_t* codeLengthTable, TDynamicHeader& h) {
  TBitReader r = blockReader;  // in locals, apart from the lengths stored
  uint8_t* const lengths = h.CodeLengths;
  const int32_t total = h.Hlit + h.Hdist;
  int32_t stored = 0;
  // A code-length code and its extra bits take at most 7 + 7 bits: a fill serves several.
  constexpr uint32_t MaxCodeLengthBits = 7 + 7;
  static_assert(MaxCodeLengthBits <= FillBits, "a code length and its extra bits fit a fill");
  while (stored < total) {
    if (Avail(r) < MaxCodeLengthBits) {
      if (r.End - r.Next >= static_cast<int32_t>(WordBytes)) {
        FillFast(r);
      } else {
        FillCareful(r);
      }
    }
    uint32_t e = codeLengthTable[r.Buf & ((1u << CodeLengthTableBits) - 1)];
    END_BLOCK_IF(e & EntryExceptional);
    END_BLOCK_IF(Avail(r) < (e & EntryDropMask));
    TBitBuf before = r.Buf;
    Consume(r, e);
    uint32_t symbol = ValueOf(e);
    if (symbol < 16) {
      lengths[stored++] = static_cast<uint8_t>(symbol);
      continue;
    }
    // 16 repeats the last length 3 to 6 times, 17 and 18 give 3 to 10 and 11 to 138 zeros.
    uint32_t count = ExtraBits(before, e) + (symbol == 18 ? 11 : 3);
    uint8_t value = 0;
    if (symbol == 16) {
      END_BLOCK_IF(stored == 0);  // nothing to repeat yet
      value = lengths[stored - 1];
    }
    // A repeat may cross from the literal/length lengths into the distance lengths, but not
    // past their end.
    END_BLOCK_IF(static_cast<int32_t>(count) > total - stored);
    // Eight at a time: the list has room for the few written past the repeat's end, which
    // the next lengths overwrite or no build reads.
    uint64_t eight = 0x0101010101010101ull * value;
    for (uint32_t i = 0; i < count; i += 8) __builtin_memcpy(lengths + stored + i, &eight, 8);
    stored += static_cast<int32_t>(count);
  }
  blockReader = r;
  return true;
bad_data:
  blockReader = r;
  return false;
}

// The header readers and the symbol loop share the block's reader; on bad data it is stored
// back where the decoding stopped.
bool DecodeDynamicBlock(EngineState& engine, TBitReader& r) {
  TDynamicHeader h;
  TDecodeTables& tables = engine.Huffman.DynamicTables;
  END_BLOCK_IF(!ReadDynamicHeader(r, h));
  END_BLOCK_IF(!BuildCodeLengthTable(h.CodeLengthLengths, engine.Huffman.CodeLengthSymbols, engine.Huffman.CodeLengthDecode));
  END_BLOCK_IF(!ReadCodeLengths(r, engine.Huffman.CodeLengthDecode, h));
  END_BLOCK_IF(!BuildLiteralTable(h.CodeLengths, h.Hlit, engine.Huffman.LiteralSymbols, tables.Literal));
  END_BLOCK_IF(!BuildDistanceTable(h.CodeLengths + h.Hlit, h.Hdist, engine.Huffman.DistanceSymbols, tables.Distance));
  return DecodeHuffmanBlock(engine, r, tables);
bad_data:
  StoreReader(engine, r);
  return false;
}

}  // namespace

// Blocks are decoded up to the final one whatever the declared size says: an empty file is
// one empty final block (03 00) before its descriptor, and the descriptor lies behind the
// final block. Output past the declared size is cut off by the flush, which ends decoding.
// False when the stream did not end properly: bad data, the package ending first, a status.
// Such an entry fails its check even if what it produced matches the declared size and CRC.
bool InflateEntry(EngineState& engine) {
  bool lastBlock = false;
  while (!lastBlock) {
    if (engine.Stream.InFill - engine.Stream.InPos < HeaderReserve) {
      RefillInput(engine);
      if (engine.Report.Status != StatusOk) return false;
    }
    TBitReader r;
    LoadReader(engine, r);
    uint32_t header = 0;
    if (!Take(r, 3, header)) return false;  // the package ends before the block does
    lastBlock = (header & 1u) != 0;
    bool goOn = false;
    switch (header >> 1) {
      case 0:
        StoreReader(engine, r);
        goOn = CopyStoredBlock(engine);
        break;
      case 1:
        // The fixed tables are never written after start-up: nothing to restore.
        goOn = DecodeHuffmanBlock(engine, r, engine.Huffman.FixedTables);
        break;
      case 2:
        goOn = DecodeDynamicBlock(engine, r);
        break;
      default:
        // The reserved type 3 is bad data like any other: the entry fails its check, and
        // the run goes on with the next one.
        StoreReader(engine, r);
        return false;
    }
    if (!goOn) return false;
  }
  FlushWindow(engine);
  return true;
}

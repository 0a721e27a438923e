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

// Every test of untrusted stream data goes through END_BLOCK_IF: bad data ends the decoding
// of the entry without a status (the entry then fails its CRC comparison). Each function that
// uses it has a `bad_data:` label that stores what must be stored and returns false.
#define END_BLOCK_IF(condition)                  \
  do {                                           \
    if (__builtin_expect(!!(condition), 0)) goto bad_data; \
  } while (0)

#if defined(__GNUC__)
#define QB_INLINE inline __attribute__((always_inline))
#else
#define QB_INLINE inline
#endif

namespace {

constexpr int32_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint32_t MaxMatch = 258;
constexpr uint32_t MaxDistance = 32768;
static_assert(MaxDistance <= HistorySize, "the kept history covers every distance");

// ---------------------------------------------------------------------------------------
// Bit reader. Bits are taken least significant first. Buf holds Count valid bits; the bits
// above Count are either zero or the true next bits of the stream (a word load may bring in
// more than it counts), so OR-ing a byte in at Count never changes them. Next is the first
// byte not yet counted into Buf; nothing at or beyond End (InBuffer + InFill) is ever read.
// Between calls EngineState holds the position as InPos (byte) and InBitOffset (0..7).

typedef uintptr_t TBitBuf;  // a machine word: 64 bits on x86-64, 32 on the shipped i686
constexpr uint32_t BitBufBits = sizeof(TBitBuf) * 8;

struct TBitReader {
  const uint8_t* Next;
  const uint8_t* End;
  TBitBuf Buf;
  uint32_t Count;
};

QB_INLINE TBitBuf LoadWord(const uint8_t* p) {
  TBitBuf w;
  __builtin_memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = sizeof w == 8 ? static_cast<TBitBuf>(__builtin_bswap64(w)) : static_cast<TBitBuf>(__builtin_bswap32(static_cast<uint32_t>(w)));
#endif
  return w;
}

// Fast fill: needs sizeof(TBitBuf) readable bytes at Next. Leaves at least BitBufBits - 8
// bits (56 or 24) and at most BitBufBits - 1.
QB_INLINE void FillFast(TBitReader& r) {
  r.Buf |= LoadWord(r.Next) << r.Count;
  r.Next += (BitBufBits - 1 - r.Count) >> 3;
  r.Count |= BitBufBits - 8;
}

// Careful fill: byte by byte, never at or past End. Near the end of the package it may leave
// fewer bits than a code needs; callers then test Count.
QB_INLINE void FillCareful(TBitReader& r) {
  while (r.Count < BitBufBits - 8 && r.Next < r.End) {
    r.Buf |= static_cast<TBitBuf>(*r.Next++) << r.Count;
    r.Count += 8;
  }
}

template <bool Careful>
QB_INLINE void Fill(TBitReader& r) {
  if (Careful) {
    FillCareful(r);
  } else {
    FillFast(r);
  }
}

QB_INLINE void Drop(TBitReader& r, uint32_t n) {
  r.Buf >>= n;
  r.Count -= n;
}

QB_INLINE uint32_t Peek(const TBitReader& r, uint32_t n) {
  return static_cast<uint32_t>(r.Buf & ((static_cast<TBitBuf>(1) << n) - 1));
}

void LoadReader(TBitReader& r) {
  r.Next = Engine.InBuffer + Engine.InPos;
  r.End = Engine.InBuffer + Engine.InFill;
  r.Buf = 0;
  r.Count = 0;
  FillCareful(r);
  uint32_t skip = static_cast<uint32_t>(Engine.InBitOffset);
  Drop(r, skip < r.Count ? skip : r.Count);
}

void StoreReader(const TBitReader& r) {
  int32_t position = static_cast<int32_t>((r.Next - Engine.InBuffer) * 8 - static_cast<int32_t>(r.Count));
  Engine.InPos = position >> 3;
  Engine.InBitOffset = position & 7;
}

// Reads n bits (n ≤ 16) through the careful fill; false when the package ends first.
QB_INLINE bool Take(TBitReader& r, uint32_t n, uint32_t& value) {
  if (r.Count < n) {
    FillCareful(r);
    if (r.Count < n) return false;
  }
  value = Peek(r, n);
  Drop(r, n);
  return true;
}

// ---------------------------------------------------------------------------------------
// The symbol loop.
//
// Fast path: taken while at least FastInputMargin bytes lie between Next and End and WinPos
// is below WindowSize. One symbol needs at most 15 + 5 + 15 + 13 bits; a 64-bit reader has
// them after one fill, a 32-bit one fills again before the distance code and its extra bits.
constexpr uint32_t MaxSymbolBits = 15 + 5 + 15 + 13;
constexpr bool OneFillPerSymbol = BitBufBits - 8 >= MaxSymbolBits;
static_assert(BitBufBits - 8 >= 15 + 5, "a length code and its extra bits fit one fill");
static_assert(BitBufBits - 8 >= 15 && BitBufBits - 8 >= 13, "a distance code or its extra bits fit one fill");
// Two literals per fill: always when both fit (2 * 15 bits); otherwise (a 32-bit reader)
// when the second code is no longer than the bits left. That test suffices: a first-level
// entry of a code of L bits is repeated over every value of the index bits above L, and
// the low L bits are valid, so the entry read is the code's own.
constexpr bool TwoLiteralsFit = BitBufBits - 8 >= 15 + 15;
constexpr int32_t FillsPerSymbol = OneFillPerSymbol ? 1 : 3;
// Each fill reads one word at Next and advances Next by less than a word.
constexpr int32_t FastInputMargin = (FillsPerSymbol + 1) * static_cast<int32_t>(sizeof(TBitBuf));
static_assert(FastInputMargin <= InMargin + HeaderReserve, "the fast path runs on ordinary input");

// Match copies move CopyChunk bytes at a time (WideChunk where the processor has 16-byte
// registers) and may write up to WideChunk - 1 bytes past the match's end, into bytes not
// yet produced. A match starts below WindowSize, so the slack behind the window holds the
// longest match and the overrun.
constexpr uint32_t CopyChunk = 8;
constexpr uint32_t WideChunk = 2 * CopyChunk;
static_assert(WindowSize - 1 + MaxMatch + WideChunk - 1 <= WindowSize + WindowSlack,
              "a wide match copy stays inside the window's slack");

enum TStep { StepNext, StepEnd, StepBad };

QB_INLINE void CopyMatch(uint8_t* dst, uint32_t distance, uint32_t length) {
  const uint8_t* src = dst - distance;
  uint8_t* end = dst + length;
  // Each chunk reads bytes that lie at least a chunk behind it: already final.
#if defined(__SSE2__)
  if (distance >= WideChunk) {
    do {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
      src += WideChunk;
      dst += WideChunk;
    } while (dst < end);
    return;
  }
#endif
  if (distance >= CopyChunk) {
    do {
      uint64_t v;
      __builtin_memcpy(&v, src, CopyChunk);
      __builtin_memcpy(dst, &v, CopyChunk);
      src += CopyChunk;
      dst += CopyChunk;
    } while (dst < end);
  } else if (distance == 1) {
    uint64_t v = 0x0101010101010101ull * *src;
    do {
      __builtin_memcpy(dst, &v, CopyChunk);
      dst += CopyChunk;
    } while (dst < end);
  } else {
    // Short overlapping distances repeat the last bytes: forward, one byte at a time.
    do {
      *dst++ = *src++;
    } while (dst < end);
  }
}

// Decodes one symbol into the window at pos. Careful: every code and group of extra bits is
// checked against the bits the package still holds.
template <bool Careful>
QB_INLINE TStep DecodeSymbol(TBitReader& r, uint8_t* window, uint32_t& pos) {
  const uint32_t* literals = Engine.LiteralDecode;
  const uint32_t* distances = Engine.DistanceDecode;
  Fill<Careful>(r);
  uint32_t e = literals[r.Buf & (FirstLevelSize - 1)];
  if (e & DecodeSubTable) e = literals[(e & DecodeSubIndexMask) + ((r.Buf >> FirstLevelBits) & (SecondLevelSize - 1))];
  uint32_t bits = e & DecodeBitsMask;
  if (Careful && r.Count < bits) return StepBad;
  if (e & DecodeLiteral) {
    Drop(r, bits);
    window[pos++] = static_cast<uint8_t>(e >> DecodeValueShift);
    if (!Careful && pos < static_cast<uint32_t>(WindowSize)) {
      e = literals[r.Buf & (FirstLevelSize - 1)];
      if ((e & DecodeLiteral) && (TwoLiteralsFit || (e & DecodeBitsMask) <= r.Count)) {
        Drop(r, e & DecodeBitsMask);
        window[pos++] = static_cast<uint8_t>(e >> DecodeValueShift);
      }
    }
    return StepNext;
  }
  if (e & (DecodeEnd | DecodeInvalid)) {
    if (e & DecodeInvalid) return StepBad;
    Drop(r, bits);
    return StepEnd;
  }
  Drop(r, bits);
  uint32_t extra = (e >> DecodeExtraShift) & DecodeExtraMask;
  if (Careful && r.Count < extra) return StepBad;
  uint32_t length = ((e >> DecodeValueShift) & DecodeValueMask) + Peek(r, extra);
  Drop(r, extra);

  if (!OneFillPerSymbol) Fill<Careful>(r);
  e = distances[r.Buf & (FirstLevelSize - 1)];
  if (e & DecodeSubTable) e = distances[(e & DecodeSubIndexMask) + ((r.Buf >> FirstLevelBits) & (SecondLevelSize - 1))];
  bits = e & DecodeBitsMask;
  if (e & DecodeInvalid) return StepBad;
  if (Careful && r.Count < bits) return StepBad;
  Drop(r, bits);
  extra = (e >> DecodeExtraShift) & DecodeExtraMask;
  // A 32-bit reader has 24 or more bits after a fill, so after a distance code of up to 15
  // bits it often still holds the extra bits; fill only when it does not.
  if (!OneFillPerSymbol && r.Count < extra) Fill<Careful>(r);
  if (Careful && r.Count < extra) return StepBad;
  uint32_t distance = ((e >> DecodeValueShift) & DecodeValueMask) + Peek(r, extra);
  Drop(r, extra);
  // The history of every entry starts empty; after a slide the window holds 32 KB of it.
  if (distance > pos) return StepBad;
  CopyMatch(window + pos, distance, length);
  pos += length;
  return StepNext;
}

// Decodes symbols with the current tables until end-of-block. The reader and WinPos live in
// locals; they are stored back before RefillInput (which moves the buffer) and FlushWindow
// (which slides the window), and at the end of the block.
bool DecodeHuffmanBlock() {
  uint8_t* const window = Engine.OutWindow;
  uint32_t pos = static_cast<uint32_t>(Engine.WinPos);
  TBitReader r;
  LoadReader(r);
  for (;;) {
    TStep step = StepNext;
    while (pos < static_cast<uint32_t>(WindowSize) && r.End - r.Next >= FastInputMargin) {
      step = DecodeSymbol<false>(r, window, pos);
      if (step != StepNext) break;
    }
    if (step == StepNext) {
      if (pos >= static_cast<uint32_t>(WindowSize)) {
        Engine.WinPos = static_cast<int32_t>(pos);
        FlushWindow();
        pos = static_cast<uint32_t>(Engine.WinPos);
        if (!OutputGoesOn()) break;
        continue;
      }
      // Near the end of the buffered input: refill once InLimit is reached, else decode
      // this symbol with every read checked.
      StoreReader(r);
      if (Engine.InPos >= Engine.InLimit) {
        Engine.WinPos = static_cast<int32_t>(pos);
        RefillInput();
        // The buffer has moved: the locals no longer describe it.
        if (Engine.Status != StatusOk) return false;
        LoadReader(r);
        if (r.End - r.Next >= FastInputMargin) continue;
      }
      step = DecodeSymbol<true>(r, window, pos);
      if (step == StepNext) continue;
    }
    END_BLOCK_IF(step == StepBad);
    break;  // end-of-block
  }
  StoreReader(r);
  Engine.WinPos = static_cast<int32_t>(pos);
  return OutputGoesOn();
bad_data:
  StoreReader(r);
  Engine.WinPos = static_cast<int32_t>(pos);
  return false;
}

// ---------------------------------------------------------------------------------------
// Block headers. They are read under the HeaderReserve bytes that InflateEntry secures, so
// no refill is needed; near the end of the package the careful reads stop at End.

bool CopyStoredBlock() {
  AlignInputToByte();
  // LEN, then NLEN, its complement.
  END_BLOCK_IF(Engine.InFill - Engine.InPos < 4);
  {
    const uint8_t* field = Engine.InBuffer + Engine.InPos;
    uint32_t length = static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8);
    uint32_t check = static_cast<uint32_t>(field[2]) | (static_cast<uint32_t>(field[3]) << 8);
    END_BLOCK_IF((length ^ check) != 0xFFFFu);
    Engine.InPos += 4;
    return CopyInputToWindow(length);
  }
bad_data:
  return false;
}

bool ReadDynamicHeader() {
  TBitReader r;
  LoadReader(r);
  uint32_t v = 0;
  for (int32_t i = 0; i < 19; ++i) Engine.CodeLengthLengths[i] = 0;
  END_BLOCK_IF(!Take(r, 5, v));
  Engine.Hlit = static_cast<int32_t>(v) + 257;
  END_BLOCK_IF(!Take(r, 5, v));
  Engine.Hdist = static_cast<int32_t>(v) + 1;
  END_BLOCK_IF(!Take(r, 4, v));
  Engine.Hclen = static_cast<int32_t>(v) + 4;
  // Literal/length symbols 286 and 287 and distances 30 and 31 have no meaning: counts that
  // take them in are bad data, as zlib holds them.
  END_BLOCK_IF(Engine.Hlit > 286 || Engine.Hdist > 30);
  for (int32_t i = 0; i < Engine.Hclen; ++i) {
    END_BLOCK_IF(!Take(r, 3, v));
    Engine.CodeLengthLengths[CodeLengthOrder[i]] = static_cast<int32_t>(v);
  }
  StoreReader(r);
  return true;
bad_data:
  StoreReader(r);
  return false;
}

bool ReadCodeLengths() {
  TBitReader r;
  LoadReader(r);
  const int32_t total = Engine.Hlit + Engine.Hdist;
  int32_t stored = 0;
  while (stored < total) {
    FillCareful(r);
    uint32_t symbol = Engine.CodeLengthTable[r.Buf & 127];
    END_BLOCK_IF(symbol == TableEmpty);
    uint32_t bits = static_cast<uint32_t>(Engine.CodeLengthLengths[symbol]);
    END_BLOCK_IF(r.Count < bits);
    Drop(r, bits);
    if (symbol < 16) {
      Engine.LiteralLengths[stored++] = static_cast<int32_t>(symbol);
      continue;
    }
    uint32_t count = 0;
    int32_t value = 0;
    if (symbol == 16) {
      END_BLOCK_IF(stored == 0);  // nothing to repeat yet
      END_BLOCK_IF(!Take(r, 2, count));
      count += 3;
      value = Engine.LiteralLengths[stored - 1];
    } else if (symbol == 17) {
      END_BLOCK_IF(!Take(r, 3, count));
      count += 3;
    } else {
      END_BLOCK_IF(!Take(r, 7, count));
      count += 11;
    }
    // A repeat may cross from the literal/length lengths into the distance lengths, but not
    // past their end.
    END_BLOCK_IF(static_cast<int32_t>(count) > total - stored);
    while (count-- > 0) Engine.LiteralLengths[stored++] = value;
  }
  for (int32_t i = 0; i < Engine.Hdist; ++i) Engine.DistanceLengths[i] = Engine.LiteralLengths[Engine.Hlit + i];
  StoreReader(r);
  return true;
bad_data:
  StoreReader(r);
  return false;
}

bool DecodeDynamicBlock() {
  if (!ReadDynamicHeader()) return false;
  END_BLOCK_IF(!BuildCodeLengthTable());
  if (!ReadCodeLengths()) return false;
  END_BLOCK_IF(!BuildLiteralTable());
  END_BLOCK_IF(!BuildDistanceTable());
  return DecodeHuffmanBlock();
bad_data:
  return false;
}

}  // namespace

// Blocks are decoded up to the final one whatever the declared size says: an empty file is
// one empty final block (03 00) before its descriptor, and the descriptor lies behind the
// final block. Output past the declared size is cut off by the flush, which ends decoding.
// False when the stream did not end properly: bad data, the package ending first, a status.
// Such an entry fails its check even if what it produced matches the declared size and CRC.
bool InflateEntry() {
  Engine.LastBlock = false;
  while (!Engine.LastBlock) {
    if (Engine.InFill - Engine.InPos < HeaderReserve) {
      RefillInput();
      if (Engine.Status != StatusOk) return false;
    }
    TBitReader r;
    LoadReader(r);
    uint32_t header = 0;
    if (!Take(r, 3, header)) return false;  // the package ends before the block does
    StoreReader(r);
    Engine.LastBlock = (header & 1u) != 0;
    bool goOn = false;
    switch (header >> 1) {
      case 0:
        goOn = CopyStoredBlock();
        break;
      case 1:
        RestoreFixedTables();
        goOn = DecodeHuffmanBlock();
        break;
      case 2:
        goOn = DecodeDynamicBlock();
        break;
      default:
        SetStatus(StatusDamaged, "The structure of ZIP file is damaged!");
        return false;
    }
    if (!goOn) return false;
  }
  FlushWindow();
  return true;
}

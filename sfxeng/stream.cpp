// Stream buffers: the CRC-32 table and update, the input refill with its progress hook, the
// output window flush, the stored-entry copier and the bit reader's byte alignment. The bit
// reader itself lives with the block decoder (inflate.cpp), which keeps it in locals.
#include "sfxeng/stream.h"

#include "sfxeng/zip_format.h"
#include "sfxeng/decrypt.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "sys/file_utils.h"

// The CRC folds 16-byte blocks with carry-less multiplication where the processor has it
// (x86 and x86-64, chosen at start-up); elsewhere, and on older processors, the tables serve.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QB_CRC_FOLDING 1
#include <cpuid.h>
#include <immintrin.h>
// Outside the launcher, whose size is held to a limit, processors with 512-bit carry-less
// multiplication fold 256 bytes a step.
#if !defined(QB_LAUNCHER_PROGRAM)
#define QB_CRC_WIDE_FOLDING 1
#endif
#endif

namespace {

constexpr uint32_t CrcPolynomial = 0xEDB88320u;
constexpr int32_t ProgressIntervalMs = 200;

void CallProgress(EngineState& e) {
  bool goOn = false;
#if defined(__cpp_exceptions)
  try {
    goOn = e.Run.ProgressProc(e.Run.ProgressContext, e);
  } catch (...) {
    goOn = false;
  }
#else
  goOn = e.Run.ProgressProc(e.Run.ProgressContext, e);
#endif
  if (!goOn) SetStatus(e, StatusProgressFailed, "Error in runtime info function");
}

void FailRead(EngineState& e) { SetStatus(e, StatusReadError, "Error reading from file ", e.Package.PackagePath.Chars, " !"); }

uint32_t UpdateCrcByTable(const EngineState& e, uint32_t crc, const uint8_t* bytes, int32_t count) {
  const uint32_t* t = e.Stream.CrcTable;
  const uint32_t(*s)[256] = e.Stream.CrcSliceTable;
  // Eight bytes per step: the register absorbs the first four, the last four pass through
  // the tables of one to four further bytes.
  while (count >= 8) {
    uint32_t lo = crc ^ LoadLe32(bytes);
    uint32_t hi = LoadLe32(bytes + 4);
    crc = s[6][lo & 0xFFu] ^ s[5][(lo >> 8) & 0xFFu] ^ s[4][(lo >> 16) & 0xFFu] ^ s[3][lo >> 24] ^
          s[2][hi & 0xFFu] ^ s[1][(hi >> 8) & 0xFFu] ^ s[0][(hi >> 16) & 0xFFu] ^ t[hi >> 24];
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) crc = t[(crc ^ *bytes++) & 0xFFu] ^ (crc >> 8);
  return crc;
}

#if QB_CRC_FOLDING
// Folding keeps four 128-bit lanes, each the running remainder of every fourth 16-byte
// block. Multiplying a lane by x^D mod P (bit-reflected, as the CRC's register is) moves it
// D bits further along the message, where it is XOR-ed into the block found there:
//   FoldBy4: D = 4 * 128 (the lane meets the block 64 bytes on), FoldBy1: D = 128.
// Each pair is (x^(D+32) mod P, x^(D-32) mod P), reflected and shifted left by one.
// Invariant after every step: the lanes, read as 64 message bytes (lane 0 first), leave a
// CRC register of 0 in the same state as the bytes consumed so far left the register crc.
constexpr uint64_t FoldBy4Low = 0x154442BD4ull;
constexpr uint64_t FoldBy4High = 0x1C6E41596ull;
constexpr uint64_t FoldBy1Low = 0x1751997D0ull;
constexpr uint64_t FoldBy1High = 0x0CCAA009Eull;
constexpr int32_t FoldingMinimum = 64;
constexpr uint32_t CpuidSse2 = 1u << 26;   // EDX of leaf 1
constexpr uint32_t CpuidPclmul = 1u << 1;  // ECX of leaf 1

bool CpuCanFold() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  return (c & CpuidPclmul) != 0 && (d & CpuidSse2) != 0;
}

#if defined(__i386__)
// 32-bit Windows promises only a 4-byte aligned stack; the vector spills need 16.
#define QB_REALIGN_STACK , force_align_arg_pointer
#else
#define QB_REALIGN_STACK
#endif
#define QB_FOLDING_ATTRIBUTES __attribute__((target("pclmul,sse2") QB_REALIGN_STACK))

QB_FOLDING_ATTRIBUTES inline __m128i Fold(__m128i lane, __m128i constants, __m128i block) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), block);
}

#if QB_CRC_WIDE_FOLDING
// The wide fold: four 512-bit lanes, each four of the 128-bit lanes above side by side, so
// that every 128-bit part meets its block 256 bytes on (D = 2048 in the scheme above). At the
// end the four 512-bit lanes fold into one by steps of 64 bytes (FoldBy4), and its four parts
// are the four 128-bit lanes of the narrow fold at the same point of the message.
constexpr uint64_t FoldBy16Low = 0x11542778Aull;
constexpr uint64_t FoldBy16High = 0x1322D1430ull;
constexpr int32_t WideFoldingMinimum = 256;
constexpr uint32_t CpuidOsxsave = 1u << 27;       // ECX of leaf 1
constexpr uint32_t CpuidAvx512f = 1u << 16;       // EBX of leaf 7
constexpr uint32_t CpuidVpclmulqdq = 1u << 10;    // ECX of leaf 7
constexpr uint32_t XcrAvx512State = 0xE6u;        // SSE, AVX and the three AVX-512 parts

bool CpuCanFoldWide() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & CpuidOsxsave) == 0) return false;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  if ((b & CpuidAvx512f) == 0 || (c & CpuidVpclmulqdq) == 0) return false;
  // The system saves the 512-bit registers across task switches.
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & XcrAvx512State) == XcrAvx512State;
}

#define QB_WIDE_FOLDING_ATTRIBUTES __attribute__((target("avx512f,vpclmulqdq,pclmul,sse2") QB_REALIGN_STACK))

QB_WIDE_FOLDING_ATTRIBUTES inline __m512i FoldWide(__m512i lane, __m512i constants, __m512i block) {
  __m512i low = _mm512_clmulepi64_epi128(lane, constants, 0x00);
  __m512i high = _mm512_clmulepi64_epi128(lane, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, block, 0x96);  // low ^ high ^ block
}

// Folds count (at least WideFoldingMinimum) bytes from bytes on, with the register crc, down
// to the four 128-bit lanes of the narrow fold for all of them but the count left, below 256;
// returns where those begin.
QB_WIDE_FOLDING_ATTRIBUTES const uint8_t* FoldWideBlocks(uint32_t crc, const uint8_t* bytes, int32_t& count, __m128i lanes[4]) {
  __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(bytes), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i z1 = _mm512_loadu_si512(bytes + 64);
  __m512i z2 = _mm512_loadu_si512(bytes + 128);
  __m512i z3 = _mm512_loadu_si512(bytes + 192);
  bytes += WideFoldingMinimum;
  count -= WideFoldingMinimum;
  const long long high16 = static_cast<long long>(FoldBy16High), low16 = static_cast<long long>(FoldBy16Low);
  const __m512i by16 = _mm512_set_epi64(high16, low16, high16, low16, high16, low16, high16, low16);
  while (count >= WideFoldingMinimum) {
    z0 = FoldWide(z0, by16, _mm512_loadu_si512(bytes));
    z1 = FoldWide(z1, by16, _mm512_loadu_si512(bytes + 64));
    z2 = FoldWide(z2, by16, _mm512_loadu_si512(bytes + 128));
    z3 = FoldWide(z3, by16, _mm512_loadu_si512(bytes + 192));
    bytes += WideFoldingMinimum;
    count -= WideFoldingMinimum;
  }
  const long long high4 = static_cast<long long>(FoldBy4High), low4 = static_cast<long long>(FoldBy4Low);
  const __m512i by4 = _mm512_set_epi64(high4, low4, high4, low4, high4, low4, high4, low4);
  z1 = FoldWide(z0, by4, z1);
  z2 = FoldWide(z1, by4, z2);
  z3 = FoldWide(z2, by4, z3);
  // Through memory: GCC 12's lane extraction trips its own uninitialised-value warning.
  uint8_t parts[64];
  _mm512_storeu_si512(parts, z3);
  for (int32_t i = 0; i < 4; ++i) lanes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts + 16 * i));
  return bytes;
}
#endif

QB_FOLDING_ATTRIBUTES uint32_t UpdateCrcByFolding(const EngineState& e, uint32_t crc, const uint8_t* bytes, int32_t count) {
  const __m128i* p = reinterpret_cast<const __m128i*>(bytes);
  __m128i x0, x1, x2, x3;
#if QB_CRC_WIDE_FOLDING
  if (e.Stream.CrcWideFolding && count >= WideFoldingMinimum) {
    __m128i lanes[4];
    p = reinterpret_cast<const __m128i*>(FoldWideBlocks(crc, bytes, count, lanes));
    x0 = lanes[0];
    x1 = lanes[1];
    x2 = lanes[2];
    x3 = lanes[3];
  } else
#endif
  {
    x0 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    x1 = _mm_loadu_si128(p + 1);
    x2 = _mm_loadu_si128(p + 2);
    x3 = _mm_loadu_si128(p + 3);
    p += 4;
    count -= FoldingMinimum;
  }
  const __m128i by4 = _mm_set_epi64x(static_cast<long long>(FoldBy4High), static_cast<long long>(FoldBy4Low));
  while (count >= FoldingMinimum) {
    x0 = Fold(x0, by4, _mm_loadu_si128(p));
    x1 = Fold(x1, by4, _mm_loadu_si128(p + 1));
    x2 = Fold(x2, by4, _mm_loadu_si128(p + 2));
    x3 = Fold(x3, by4, _mm_loadu_si128(p + 3));
    p += 4;
    count -= FoldingMinimum;
  }
  const __m128i by1 = _mm_set_epi64x(static_cast<long long>(FoldBy1High), static_cast<long long>(FoldBy1Low));
  x0 = Fold(x0, by1, x1);
  x0 = Fold(x0, by1, x2);
  x0 = Fold(x0, by1, x3);
  while (count >= 16) {
    x0 = Fold(x0, by1, _mm_loadu_si128(p));
    ++p;
    count -= 16;
  }
  // The one lane left stands for everything consumed: its 16 bytes from a register of 0.
  uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x0);
  crc = UpdateCrcByTable(e, 0, lane, 16);
  return UpdateCrcByTable(e, crc, reinterpret_cast<const uint8_t*>(p), count);
}
#endif

}  // namespace

uint32_t UpdateCrc(const EngineState& e, uint32_t crc, const uint8_t* bytes, int32_t count) {
#if QB_CRC_FOLDING
  if (e.Stream.CrcFolding && count >= FoldingMinimum) return UpdateCrcByFolding(e, crc, bytes, count);
#endif
  return UpdateCrcByTable(e, crc, bytes, count);
}

void BuildCrcTable(EngineState& e) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ CrcPolynomial : c >> 1;
    e.Stream.CrcTable[i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = e.Stream.CrcTable[i];
    for (int k = 0; k < 7; ++k) {
      c = e.Stream.CrcTable[c & 0xFFu] ^ (c >> 8);
      e.Stream.CrcSliceTable[k][i] = c;
    }
  }
#if QB_CRC_FOLDING
  e.Stream.CrcFolding = CpuCanFold();
#else
  e.Stream.CrcFolding = false;
#endif
#if QB_CRC_WIDE_FOLDING
  e.Stream.CrcWideFolding = e.Stream.CrcFolding && CpuCanFoldWide();
#elif !defined(QB_LAUNCHER_PROGRAM)
  e.Stream.CrcWideFolding = false;  // the launcher, which never reads it, saves the store
#endif
}

// The input buffer's fields are written here only; the run and the decoder move them through
// these.
void ResetInput(EngineState& e) {
  e.Stream.InBase = 0;
  e.Stream.InFill = 0;
  e.Stream.InPos = 0;
  e.Stream.InLimit = 0;
  e.Stream.InHeld = 0;
  e.Stream.InStop = 0;
  QB_POISON_UNFILLED_INPUT(e);
}

// A load of InBufferSize bytes at offset, or fewer at the end of the package. The first load
// after the opening finds the package's rest in the tail that the opening left in OutWindow
// when it is that small (one small entry's header and data, as a rule), with the file
// position already at the package's end, where a read of that rest would leave it: it
// copies them instead of reading them again. Nothing has used the window since; from here on
// the decoder may.
void FillInputAt(EngineState& e, int32_t offset) {
  e.Stream.InBase = offset;
  QB_UNPOISON_INPUT(e);
  int32_t count = e.Package.PackageSize - offset;
  // Negative where the offset lies before the tail, and always once the tail is gone.
  int32_t inTail = static_cast<int32_t>(static_cast<uint32_t>(offset) - static_cast<uint32_t>(e.Stream.TailStart));
  e.Stream.TailStart = NoTail;
  if (inTail >= 0 && static_cast<uint32_t>(count) <= static_cast<uint32_t>(InBufferSize)) {
    CopyBytes(e.Stream.InBuffer, e.Stream.OutWindow + inTail, count);
  } else {
    SeekFile(e.Package.PackageHandle, offset, FILE_BEGIN);
    count = ReadFileBlock(e.Package.PackageHandle, e.Stream.InBuffer, InBufferSize);
    if (count == -1) {
      FailRead(e);
      return;
    }
  }
  e.Stream.InPos = 0;
  e.Stream.InFill = count;
  e.Stream.InHeld = count;
  QB_POISON_UNFILLED_INPUT(e);
  e.Stream.InLimit = count - InMargin;
}

void LimitInput(EngineState& e, int32_t stop) {
  e.Stream.InStop = stop;
  int64_t room = (int64_t)e.Stream.InStop - e.Stream.InBase;
  e.Stream.InFill = room < e.Stream.InHeld ? (int32_t)room : e.Stream.InHeld;
  e.Stream.InLimit = e.Stream.InFill - InMargin;
}

void PositionInput(EngineState& e, int32_t offset) { e.Stream.InPos = offset - e.Stream.InBase; }

void StoreInputPosition(EngineState& e, int32_t bitPosition) {
  e.Stream.InPos = bitPosition >> 3;
  e.Stream.InBitOffset = bitPosition & 7;
}

void SkipInput(EngineState& e, int32_t count) { e.Stream.InPos += count; }

void StoreWindowPosition(EngineState& e, int32_t position) { e.Stream.WinPos = position; }

void RefillInput(EngineState& e) {
  uint32_t now = GetTickCount();
  if (static_cast<int32_t>(now - e.Stream.LastProgressTick) > ProgressIntervalMs) {
    e.Stream.LastProgressTick = now;
    if (e.Run.ProgressProc != nullptr) {
      CallProgress(e);
      if (e.Report.Status != StatusOk) return;
    }
  }

  // Nothing past InStop is read, the end of the entry's room and its look-ahead. When all of
  // it is buffered already there is nothing to read, and the buffer stays as it is: bytes
  // held beyond InFill then still serve the next entry's header. Otherwise InFill is InHeld,
  // and the file position lies just behind them.
  int64_t left = static_cast<int64_t>(e.Stream.InStop) - (static_cast<int64_t>(e.Stream.InBase) + e.Stream.InFill);
  if (left <= 0) return;

  // Keep the unread tail: move it to the front (forward copy; the areas may overlap).
  e.Stream.InBase += e.Stream.InPos;
  int32_t keep = e.Stream.InFill - e.Stream.InPos;
  uint8_t* buffer = e.Stream.InBuffer;
  for (int32_t i = 0; i < keep; ++i) buffer[i] = buffer[e.Stream.InPos + i];
  e.Stream.InFill = keep;
  e.Stream.InPos = 0;

  QB_UNPOISON_INPUT(e);
  int32_t wanted = InBufferSize - keep;
  if (left < wanted) wanted = static_cast<int32_t>(left);
  int32_t count = ReadFileBlock(e.Package.PackageHandle, buffer + keep, wanted);
  if (count == -1) {
    FailRead(e);
    return;
  }
  e.Stream.InFill += count;
  e.Stream.InHeld = e.Stream.InFill;
  QB_POISON_UNFILLED_INPUT(e);
  e.Stream.InLimit = e.Stream.InFill - InMargin;

  if (e.Run.LocalHeader.Flags & ZipFlagEncrypted) DecryptSpan(e, e.Stream.InFill - count, count);
}

void BeginEntryOutput(EngineState& e) {
  e.Stream.InBitOffset = 0;
  e.Stream.EntryOutCount = 0;
  e.Stream.Crc = 0xFFFFFFFFu;
  e.Stream.WinFlushed = 0;
  e.Stream.WinPos = 0;
  e.Stream.OutputOverrun = false;
}

bool OutputGoesOn(const EngineState& e) { return e.Report.Status == StatusOk && !e.Stream.OutputOverrun; }

namespace {

// Hands count bytes of the entry's output to the file: never past the declared size (a
// damaged or hostile entry that declares 10 bytes and decodes to gigabytes stops at the first
// flush beyond them, which sets OutputOverrun), counted, written unless testing, and added to
// the CRC.
void EmitOutput(EngineState& e, const uint8_t* bytes, int32_t count) {
  uint32_t allowed = static_cast<uint32_t>(e.Run.LocalHeader.UncompressedSize) - static_cast<uint32_t>(e.Stream.EntryOutCount);
  if (static_cast<uint32_t>(count) > allowed) {
    count = static_cast<int32_t>(allowed);
    e.Stream.OutputOverrun = true;
  }
  CountBytes(e, static_cast<uint32_t>(count));
  if (!e.Run.ExtractOptions.TestOnly && count > 0) {
    // A short write (a full disk) is as much a failure as an error: the file is truncated.
    int32_t written = WriteFileBlock(e.Writer.OutputHandle, bytes, count);
    if (written != count) {
      SetStatus(e, StatusWriteError, "Error writing to file ", e.Writer.EntryRelPath.Chars, " !");
      return;
    }
  }
  if (count != 0) {
    e.Stream.EntryOutCount = static_cast<int32_t>(static_cast<uint32_t>(e.Stream.EntryOutCount) + static_cast<uint32_t>(count));
    e.Stream.Crc = UpdateCrc(e, e.Stream.Crc, bytes, count);
  }
}

// Takes count bytes from the input buffer straight to the output, refilling whenever the input
// reaches InLimit: a stored entry, which no block follows that could reach back into it. False
// when a refill or a write set a status, the entry went past its declared size, or the package
// ends before count bytes were taken (what was taken is written; the entry then fails its
// check and its file goes).
bool CopyInputToOutput(EngineState& e, uint32_t count) {
  uint32_t copied = 0;
  while (copied != count) {
    // The last InMargin bytes are never consumed before a refill.
    int32_t available = e.Stream.InLimit - e.Stream.InPos;
    if (available < 0) available = 0;
    uint32_t n = count - copied;
    if (n > static_cast<uint32_t>(available)) n = static_cast<uint32_t>(available);
    if (n != 0) {
      EmitOutput(e, e.Stream.InBuffer + e.Stream.InPos, static_cast<int32_t>(n));
      e.Stream.InPos += static_cast<int32_t>(n);
      copied += n;
      if (!OutputGoesOn(e)) return false;
    }
    if (e.Stream.InPos >= e.Stream.InLimit) {
      RefillInput(e);
      if (e.Report.Status != StatusOk) return false;
      // Nothing came in beyond the margin: the package ends inside this data.
      if (e.Stream.InPos >= e.Stream.InLimit && copied != count) return false;
    }
  }
  return true;
}

}  // namespace

void FinishEntryOutput(EngineState& e) { e.Stream.Crc ^= 0xFFFFFFFFu; }

void StartProgressClock(EngineState& e) { e.Stream.LastProgressTick = GetTickCount(); }

void FlushWindow(EngineState& e) {
  EmitOutput(e, e.Stream.OutWindow + e.Stream.WinFlushed, e.Stream.WinPos - e.Stream.WinFlushed);
  if (e.Report.Status != StatusOk) return;
  if (e.Stream.WinPos >= WindowSize) {
    // Keep exactly the history that DEFLATE distances may reach. The two areas never overlap.
    static_assert(WindowSize >= 2 * HistorySize, "the kept history lies wholly above it");
    __builtin_memcpy(e.Stream.OutWindow, e.Stream.OutWindow + e.Stream.WinPos - HistorySize, HistorySize);
    e.Stream.WinPos = HistorySize;
  }
  e.Stream.WinFlushed = e.Stream.WinPos;
}

// A stored block joins the window like decoded output, written with it in long stretches: a
// write per load of the input, and the copy of the history into the window besides, took
// longer than this one copy into the window does.
bool CopyStoredData(EngineState& e, uint32_t count) {
  uint32_t copied = 0;
  while (copied != count) {
    if (e.Stream.WinPos >= WindowSize) {
      FlushWindow(e);
      if (!OutputGoesOn(e)) return false;
    }
    // The last InMargin bytes are never consumed before a refill.
    int32_t available = e.Stream.InLimit - e.Stream.InPos;
    if (available <= 0) {
      RefillInput(e);
      if (e.Report.Status != StatusOk) return false;
      // Nothing came in beyond the margin: the package ends inside this data.
      if (e.Stream.InPos >= e.Stream.InLimit) return false;
      continue;
    }
    uint32_t n = count - copied;
    if (n > static_cast<uint32_t>(WindowSize - e.Stream.WinPos)) n = static_cast<uint32_t>(WindowSize - e.Stream.WinPos);
    if (n > static_cast<uint32_t>(available)) n = static_cast<uint32_t>(available);
    __builtin_memcpy(e.Stream.OutWindow + e.Stream.WinPos, e.Stream.InBuffer + e.Stream.InPos, n);
    e.Stream.InPos += static_cast<int32_t>(n);
    e.Stream.WinPos += static_cast<int32_t>(n);
    copied += n;
  }
  return true;
}

void CopyStoredEntry(EngineState& e) {
  if (e.Stream.InFill - e.Stream.InPos < HeaderReserve) {
    RefillInput(e);
    if (e.Report.Status != StatusOk) return;
  }
  // Counted by the local header's size alone; a negative size reads as a huge one and ends
  // where the package does.
  CopyInputToOutput(e, static_cast<uint32_t>(e.Run.LocalHeader.UncompressedSize));
}

void AlignInputToByte(EngineState& e) {
  if (e.Stream.InBitOffset > 7) {
    e.Stream.InPos += 1;
    e.Stream.InBitOffset -= 8;
  }
  if (e.Stream.InBitOffset > 0) {
    e.Stream.InPos += 1;
    e.Stream.InBitOffset = 0;
  }
}

// The engine's state: one value per engine, passed to every engine function, so that several
// engines can run side by side (the launcher keeps one static instance). It holds one struct
// per unit of the engine, named in the struct's comment, which alone writes it; the other
// units read it, and change it only through the owner's functions (stream.h's input and
// window positions, the run's counts in extract.h, status.h's report). The structs keep the
// order their fields had when they were one list, so that every field lies where it did.
// Tests set fields directly to stage a case.
#pragma once
#include <stdint.h>
#include "platform/platform.h"
#include "sfxeng/entry.h"
#include "sfxeng/poison.h"
#include "sfxeng/status.h"
#include "sfxeng/zip_format.h"
#include "sys/text.h"

// Input buffer: a stretch of the package. The last InMargin bytes of the filled part are
// never consumed before a refill, so the bit reader may load a 32-bit word at InPos and the
// entry writer may read a data descriptor at InPos + 4 without a bounds test.
constexpr int32_t InBufferSize = 32768;
constexpr int32_t InMargin = 16;
// EngineState::Stream.TailStart when OutWindow holds no tail: above every package offset.
constexpr int32_t NoTail = 0x7FFFFFFF;
// Unread bytes guaranteed before a block header, so the block header and the whole header
// of a dynamic block are read without refill tests.
constexpr int32_t HeaderReserve = 1024;
// Output window: the 32 KB of history that distances reach and the output decoded behind it,
// written in stretches of up to 224 KB, so that a slide copies the history once per 224 KB
// written (a 64 KB window copied it once per 32 KB); plus slack that absorbs a match copy of
// up to 258 bytes started just below the window end (the end is tested once per symbol).
constexpr int32_t WindowSize = 262144;
constexpr int32_t WindowSlack = 512;
constexpr int32_t HistorySize = 32768;
constexpr int32_t NameBufferSize = 512;
// A stored name of at most 511 bytes takes at most three UTF-8 bytes per byte (a code-page
// byte or a double-byte pair becomes one character of at most three), and the Unicode Path
// field of one is held to the same bound; with its NUL.
constexpr int32_t DecodedNameSize = 3 * (NameBufferSize - 1) + 1;
// The least room a data descriptor takes: CRC-32 and the two sizes, without the optional
// signature in front of them.
constexpr int32_t DescriptorLeast = 12;
static_assert(WindowSlack >= 258, "a match copy started below WindowSize must fit the slack");

// Decode tables (their entries: huffman.h). The first level of the literal/length table is
// indexed by the next LiteralTableBits bits of the stream, that of the distance table by
// DistanceTableBits; longer codes continue in second-level tables behind the first level.
// The sizes are the most entries any code of up to 288 (32) symbols of up to 15 bits can
// need with those widths, as zlib's `enough` program counts them ("enough 288 10 15" and
// "enough 32 8 15": 1334 and 402). The code-length code has codes of at most 7 bits and one
// level; the fixed codes have none longer than 9 bits and one level each.
constexpr int32_t LiteralTableBits = 10;
constexpr int32_t DistanceTableBits = 8;
constexpr int32_t CodeLengthTableBits = 7;
constexpr int32_t LiteralTableSize = 1334;
constexpr int32_t DistanceTableSize = 402;
constexpr int32_t MaxLiteralSymbols = 288;
constexpr int32_t MaxDistanceSymbols = 32;
static_assert(LiteralTableSize >= (1 << LiteralTableBits) && DistanceTableSize >= (1 << DistanceTableBits),
              "the first levels fit their tables");


// The literal/length and the distance table of one block, side by side, so that the symbol
// loop reaches both through one pointer (one register fewer on a 32-bit processor).
struct TDecodeTables {
  uint32_t Literal[LiteralTableSize];
  uint32_t Distance[DistanceTableSize];
};

struct TPackageSettings {
  bool ConfirmLaunch;
  uint16_t LaunchIndex;
};

struct TExtractOptions {
  bool OverwriteExisting;
  bool OnlyIfNewer;
  bool UseFolderNames;
  bool TestOnly;
};



// The current entry's 30-byte local header, field by field as read (little-endian), except
// that a streamed entry's zero sizes and CRC are replaced by the central directory's.
struct TLocalHeader {
  uint32_t Signature;
  uint16_t VersionNeeded;
  uint16_t Flags;  // ZipFlagEncrypted, ZipFlagDescriptor
  uint16_t Method;
  uint16_t DosTime;
  uint16_t DosDate;
  uint32_t Crc32;
  uint32_t CompressedSize;
  int32_t UncompressedSize;
  uint16_t NameLength;
  uint16_t ExtraLength;
};

// Why the current entry did not become a verified file, given by the place that skips it (the
// password test, the overwrite policy, the writer's checks) to CountSkip; SkipNone at the
// start of every entry. Callers read it to name the reason; nobody guesses it later.
enum TSkipReason : uint8_t {
  SkipNone,
  SkipPassword,       // encrypted, and the password is empty or fails the header check
  SkipExisting,       // an existing file that the options keep
  SkipCrcMismatch,    // the data decoded, but its CRC-32 differs from the stored one
  SkipSizeMismatch,   // the data decoded to more or fewer bytes than declared
  SkipDirectoryData,  // a directory entry that carries data
  SkipBadStream,      // the compressed data is no valid DEFLATE stream (whatever it produced)
  SkipThroughLink,    // a link already in the target folder would lead its file elsewhere
};

// The Huffman decoding tables: written by huffman.cpp alone, read by the block decoder.
struct THuffmanTables {
  uint32_t CodeLengthDecode[1 << CodeLengthTableBits];
  TDecodeTables DynamicTables;  // built for every dynamic block
  TDecodeTables FixedTables;    // built at start-up; first levels only
  // Every symbol's entry without its code length (flags, value, extra-bit count), made at
  // start-up; a build adds the length of each symbol's code.
  uint32_t LiteralSymbols[MaxLiteralSymbols];
  uint32_t DistanceSymbols[MaxDistanceSymbols];
  uint32_t CodeLengthSymbols[19];
};

struct EngineState;
// A run's progress procedure, called with the context the run was given and the engine. It
// stops the run by returning false (a Cancel button, say) or, where exceptions exist, by
// throwing; the refill turns either into status 22. The launcher program is built without
// exceptions, so it only ever returns false.
typedef bool (*TProgressProc)(void* context, const EngineState& engine);
// Called by the run after each entry it handled, with its context, the engine and the entry's
// index, before the run ends on a status: the entry's outcome (SkipReason, Status, the counts)
// is still the engine's. The host tool names every entry's outcome from it.
typedef void (*TEntryDoneProc)(void* context, const EngineState& engine, int32_t index);

// The error report: written by status.cpp alone (SetStatus, SetStatusCode, ClearStatus), on
// behalf of every unit; read by every unit after a call that may fail, and by the callers.
struct TErrorReport {
  EngineStatus Status;
  TText Message;
};

// The package directory and settings: written by package.cpp as it opens a package, with the
// entry table's storage (entry.cpp) and the names' decoding (entry_names.cpp, which also
// keeps the name code page); read by the run, the writer, the launcher and the host tool.
struct TPackageDirectory {
  TText PackagePath;
  HANDLE PackageHandle;
  int32_t PackageSize;
  int32_t EndRecordOffset;
  uint8_t EndRecord[22];
  uint8_t DirectoryHeader[46];
  char EntryNameBuffer[NameBufferSize];
  // The code page of names without flag bit 11 and without a Unicode Path field whose CRC
  // holds (SetNameCodePage; 0 is CP_ACP). The decoding's scratch: the UTF-8 name and the
  // UTF-16 form that the code-page conversion and the collision keys go through.
  uint32_t NameCodePage;
  char DecodedName[DecodedNameSize];
  WCHAR WideName[DecodedNameSize];
  TEntryTable EntryTable;
  TPackageSettings PackageSettings;
};

// The extraction run: written by extract.cpp alone (the run's arguments, the current entry
// and its local header, the counts); read by the entry writer, the stream (the options, the
// progress procedure, the local header's sizes and flags), the cipher (the password, the
// local header's check fields) and by the callers, which name every entry's outcome from it.
struct TRunState {
  TText TargetDir;
  char Password[100];  // counted: PasswordLength bytes, at most 99
  int32_t PasswordLength;
  TExtractOptions ExtractOptions;
  TProgressProc ProgressProc;
  void* ProgressContext;
  TEntryDoneProc EntryDoneProc;  // none unless SetEntryDoneProc gave one after the arguments
  void* EntryDoneContext;
  // The statistics and the skip reason: the entry writer and the flush count through
  // CountEntry, CountBytes and CountSkip.
  int32_t BytesProcessed;
  int32_t EntriesProcessed;
  int32_t EntriesSkipped;
  // Skipped entries whose data is damaged (a CRC or size mismatch, a directory with data), as
  // opposed to entries kept back by the password or the options.
  int32_t EntriesDamaged;
  TSkipReason SkipReason;  // the current entry's, SkipNone until it is skipped
  TZFItem CurrentEntry;  // a copy of the record; its strings still belong to the table
  TLocalHeader LocalHeader;
  int32_t ParsePos;
  // The local header gave zero sizes behind flag bit 3 (a streaming writer): its sizes and
  // CRC are the central directory's, and the CRC is checked against that, not a descriptor.
  bool StreamedEntry;
};

// The entry writer's paths and output file: written by writer.cpp alone; read by the stream's
// flush (the handle, the name in messages) and by the callers (the name of the entry).
struct TEntryWriter {
  TText EntryDirPart;
  TText EntryNamePart;
  TText EntryExtPart;
  TText EntryRelPath;
  HANDLE OutputHandle;  // 0 while none is open
};

// The traditional PKWARE cipher: written by decrypt.cpp alone; nobody else reads the keys.
struct TCipher {
  uint32_t Key0, Key1, Key2;
  int32_t EncryptedRemaining;  // set by CheckEncryptionHeader, counted down by DecryptSpan
};

// The input buffer, the output window and the CRC-32: written by stream.cpp; read by the
// block decoder, the run (the buffered header bytes), the writer (a descriptor behind the
// data) and the cipher (the CRC table). The decoder stores its reader's position and its
// window position back through StoreInputPosition and StoreWindowPosition, and the run
// positions the input with FillInputAt, PositionInput and LimitInput. Two units write bytes,
// not fields, of it where the stream hands them over: the block decoder writes its output
// into OutWindow from WinPos on (in locals, stored back at the edges), and the cipher
// decrypts the buffered input in place (DecryptSpan). The package reader borrows the window
// while no entry is decoded (IdleWindow).
struct TStreamState {
  // When the progress procedure was last due (StartProgressClock at a run's start, then the
  // refills).
  uint32_t LastProgressTick;
  uint8_t InBuffer[InBufferSize];
  QB_INPUT_GUARD  // fuzz builds only: kept unreadable, so a read past the buffer is seen
  int32_t InBase;
  int32_t InFill;
  int32_t InPos;
  int32_t InLimit;
  int32_t InBitOffset;
  // While an entry's data is decoded, InFill ends at the entry's room (plus InMargin, the
  // look-ahead); InHeld counts the package bytes the buffer holds from InBase, which may go
  // further, so that the next entry's header is still taken from them. InStop is the package
  // offset that no refill for the current entry reads past.
  int32_t InHeld;
  int32_t InStop;
  uint8_t OutWindow[WindowSize + WindowSlack];
  // OutWindow holds the package from TailStart to its end (PackageSize), as the opening read
  // it into the idle window and noted through NoteWindowTail; NoTail where the window may
  // hold anything else. The first load of the input after the opening takes its bytes from
  // there when they are all there. An engine that loads input without opening a package
  // (the decoder's harnesses) sets NoTail itself.
  int32_t TailStart;
  int32_t WinPos;
  int32_t WinFlushed;
  int32_t EntryOutCount;
  // The entry's data went on past its declared size: the flush wrote no byte beyond it, and
  // the decoder stops at the next flush.
  bool OutputOverrun;
  uint32_t Crc;
  uint32_t CrcTable[256];
  // CrcSliceTable[k][b]: CrcTable applied to byte b followed by k + 1 zero bytes; lets
  // UpdateCrc take eight bytes per step (the result equals the bytewise update).
  uint32_t CrcSliceTable[7][256];
  // Set at start-up when the processor multiplies without carries (x86 PCLMULQDQ): UpdateCrc
  // then folds 16-byte blocks instead of reading the tables. Both give the bytewise result.
  bool CrcFolding;
  // Set at start-up, outside the launcher, when the processor also multiplies 512-bit
  // registers so (AVX-512 VPCLMULQDQ) and the system keeps them: the fold then takes 256
  // bytes a step while at least 256 remain.
  bool CrcWideFolding;
};

// The engine: the structs above in their order, which is also their order in memory.
struct EngineState {
  TErrorReport Report;
  TPackageDirectory Package;
  TRunState Run;
  TEntryWriter Writer;
  TCipher Cipher;
  TStreamState Stream;
  THuffmanTables Huffman;
};

// The extraction run: stores a run's arguments, walks the entries, loads and parses each
// local header through the input buffer, tests the password of an encrypted entry and hands
// every entry to the entry writer. Decoding and writing live in writer.cpp and stream.cpp.
#include "sfxeng/zip_format.h"
#include "sfxeng/decrypt.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

constexpr int32_t LocalHeaderLength = 30;
constexpr int32_t EncryptionHeaderLength = 12;
constexpr int32_t PasswordLimit = 99;
static_assert(sizeof(TRunState::Password) > PasswordLimit, "the password and its NUL fit");
static_assert(LocalHeaderLength <= InBufferSize - InMargin, "a header fits one load");

static const char LocalHeaderDamaged[] = "The structure of local file header is damaged!";


// The one way this unit reports a header it cannot use.
static void RejectLocalHeader(EngineState& e) { SetStatus(e, StatusDamaged, LocalHeaderDamaged); }

void StoreRunArguments(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc, void* progressContext) {
  // A target that does not fit stays cut at the capacity; the writer refuses every path
  // that fills the text, so nothing is ever created below a cut target.
  TextAssignZ(e.Run.TargetDir, targetDir);
  e.Run.PasswordLength = CStrLength(password, PasswordLimit);
  CopyBytes(e.Run.Password, password, e.Run.PasswordLength);
  e.Run.Password[e.Run.PasswordLength] = 0;
  e.Run.ExtractOptions.OverwriteExisting = overwriteExisting;
  e.Run.ExtractOptions.OnlyIfNewer = onlyIfNewer;
  e.Run.ExtractOptions.UseFolderNames = useFolderNames;
  e.Run.ExtractOptions.TestOnly = testOnly;
  e.Run.ProgressProc = progressProc;
  e.Run.ProgressContext = progressContext;
  e.Run.EntryDoneProc = nullptr;
  e.Run.EntryDoneContext = nullptr;
}

void SetEntryDoneProc(EngineState& e, TEntryDoneProc entryDoneProc, void* context) {
  e.Run.EntryDoneProc = entryDoneProc;
  e.Run.EntryDoneContext = context;
}

EngineStatus ExtractEntries(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc, void* progressContext) {
  StoreRunArguments(e, targetDir, password, overwriteExisting, onlyIfNewer, useFolderNames, testOnly,
                    progressProc, progressContext);
  ExtractRange(e, 0, EntryCount(e) - 1);
  return e.Report.Status;
}


// Makes count header bytes at ParsePos available in InBuffer: from the buffered stretch when
// they lie InMargin bytes or more before the end of the bytes held, otherwise from a fresh
// load at ParsePos. Bytes that even a fresh load cannot supply (past the end of the package,
// or more than one load holds) make the header damaged, so nothing is ever taken from
// outside the filled part of the buffer.
// In 32 bits (count is never negative): the stretch held ends at the package's end at the
// latest, below 2 GiB, so that the first test cannot overflow; header bytes that would run
// past 2 GiB are damaged.
static bool SecureHeaderBytes(EngineState& e, int32_t count) {
  int32_t start = e.Run.ParsePos;
  if (start >= e.Stream.InBase && count <= e.Stream.InBase + e.Stream.InHeld - InMargin - start) return true;
  if (start < 0 || count > INT32_MAX - start) {
    RejectLocalHeader(e);
    return false;
  }
  FillInputAt(e, e.Run.ParsePos);
  if (e.Report.Status != StatusOk) return false;
  if (count > e.Stream.InFill) {
    RejectLocalHeader(e);
    return false;
  }
  return true;
}

// The 30 fixed bytes of the local header, field by field.
static void ReadLocalHeader(EngineState& e, const uint8_t* b) {
  TLocalHeader& h = e.Run.LocalHeader;
  h.Signature = LoadLe32(b + 0);
  h.VersionNeeded = LoadLe16(b + 4);
  h.Flags = LoadLe16(b + 6);
  h.Method = LoadLe16(b + 8);
  h.DosTime = LoadLe16(b + 10);
  h.DosDate = LoadLe16(b + 12);
  h.Crc32 = LoadLe32(b + 14);
  h.CompressedSize = LoadLe32(b + 18);
  h.UncompressedSize = (int32_t)LoadLe32(b + 22);
  h.NameLength = LoadLe16(b + 26);
  h.ExtraLength = LoadLe16(b + 28);
}

// Streaming writers (flag bit 3) leave the CRC and both sizes of the local header zero; the
// real values follow the data in a descriptor and stand in the central directory, which the
// run holds. The compressed size is always taken from there behind flag bit 3: an encrypted
// entry is decrypted for exactly that size, and Info-ZIP's zip -P writing to a pipe puts a
// size without the 12 header bytes into the local header.
static void TakeDeferredSizes(EngineState& e) {
  TLocalHeader& h = e.Run.LocalHeader;
  e.Run.StreamedEntry = false;
  if (!(h.Flags & ZipFlagDescriptor)) return;
  h.CompressedSize = e.Run.CurrentEntry.CompressedSize;
  if (h.UncompressedSize == 0 && h.Crc32 == 0) {
    h.UncompressedSize = (int32_t)e.Run.CurrentEntry.UncompressedSize;
    h.Crc32 = e.Run.CurrentEntry.Crc32;
    e.Run.StreamedEntry = true;
  }
}

// The local name must be the directory's, byte for byte: the listing, the launch path, the
// skip messages and the clean-up all go by the directory's name. The directory's copy ends
// at its first NUL, so a local name with a NUL in it never matches.
static bool NameIsTheDirectorys(const char* local, int32_t length, const char* central) {
  for (int32_t i = 0; i < length; ++i)
    if (central[i] == 0 || central[i] != local[i]) return false;
  return central[length] == 0;
}

// Shows the decoder the package only up to the end of the entry's room, and the look-ahead
// margin behind it: a stream or a stored size that runs on cannot take its data from the
// entries behind it. The bytes held beyond stay in the buffer for the next entry's header.
static void LimitInputToRoom(EngineState& e) {
  int32_t limit = e.Run.CurrentEntry.LocalLimit;
  LimitInput(e, limit > INT32_MAX - InMargin ? INT32_MAX : limit + InMargin);
}

void CountEntry(EngineState& e) { e.Run.EntriesProcessed += 1; }

// Counters wrap rather than overflow: a declared size is the package's word, up to 4 GiB - 1,
// and a damaged stream may produce more than 2 GiB.
void CountBytes(EngineState& e, uint32_t count) {
  e.Run.BytesProcessed = (int32_t)((uint32_t)e.Run.BytesProcessed + count);
}

void CountSkip(EngineState& e, TSkipReason reason) {
  e.Run.EntriesSkipped += 1;
  e.Run.SkipReason = reason;
  bool damaged = reason == SkipCrcMismatch || reason == SkipSizeMismatch || reason == SkipDirectoryData ||
                 reason == SkipBadStream;
  if (damaged) e.Run.EntriesDamaged += 1;
  // An entry whose data was never decoded counts as done with its declared size; one that
  // decoded has counted what its flushes wrote.
  bool neverDecoded = reason == SkipPassword || reason == SkipExisting || reason == SkipDirectoryData ||
                      reason == SkipThroughLink;
  if (neverDecoded) CountBytes(e, (uint32_t)e.Run.LocalHeader.UncompressedSize);
}

static void SkipEntry(EngineState& e) {
  CountEntry(e);
  CountSkip(e, SkipPassword);
}

void HandleEntry(EngineState& e, int32_t index) {
  e.Run.CurrentEntry = e.Package.EntryTable.Items[index];
  e.Run.SkipReason = SkipNone;
  e.Run.ParsePos = e.Run.CurrentEntry.LocalHeaderOffset;

  if (!SecureHeaderBytes(e, LocalHeaderLength)) return;
  ReadLocalHeader(e, e.Stream.InBuffer + (e.Run.ParsePos - e.Stream.InBase));
  e.Run.ParsePos += LocalHeaderLength;
  if (e.Run.LocalHeader.Signature != ZipLocalSignature) {
    RejectLocalHeader(e);
    return;
  }
  TakeDeferredSizes(e);

  // No stored name is as long as a name buffer (the directory refuses those), so a local
  // name of that length cannot be the directory's.
  int32_t nameLength = e.Run.LocalHeader.NameLength;
  if (nameLength >= NameBufferSize) {
    RejectLocalHeader(e);
    return;
  }
  // Compared where it lies in the input buffer: the name buffer is the directory's.
  if (!SecureHeaderBytes(e, nameLength)) return;
  const char* localName = reinterpret_cast<const char*>(e.Stream.InBuffer + (e.Run.ParsePos - e.Stream.InBase));
  e.Run.ParsePos += nameLength;
  if (!NameIsTheDirectorys(localName, nameLength, e.Run.CurrentEntry.StoredName)) {
    RejectLocalHeader(e);
    return;
  }

  // The extra field is skipped unread.
  if (!SecureHeaderBytes(e, e.Run.LocalHeader.ExtraLength)) return;
  e.Run.ParsePos += e.Run.LocalHeader.ExtraLength;
  PositionInput(e, e.Run.ParsePos);
  // The directory's check of the regions could not count the extra field: the data (and its
  // descriptor) must still fit the room before the next entry.
  int64_t dataEnd = (int64_t)e.Run.ParsePos + e.Run.CurrentEntry.CompressedSize +
                    (e.Run.CurrentEntry.Streamed ? DescriptorLeast : 0);
  if (dataEnd > e.Run.CurrentEntry.LocalLimit) {
    RejectLocalHeader(e);
    return;
  }

  if (e.Run.LocalHeader.Flags & ZipFlagEncrypted) {
    // The encryption header is part of the compressed size: a smaller size would have the
    // decryption run on past the entry's data, into whatever lies behind it.
    if (e.Run.LocalHeader.CompressedSize < (uint32_t)EncryptionHeaderLength) {
      RejectLocalHeader(e);
      return;
    }
    if (!SecureHeaderBytes(e, EncryptionHeaderLength)) return;
    const uint8_t* header = e.Stream.InBuffer + (e.Run.ParsePos - e.Stream.InBase);
    e.Run.ParsePos += EncryptionHeaderLength;
    PositionInput(e, e.Run.ParsePos);
    // Unsigned: a damaged compressed size near 2 GiB must not overflow.
    if (!CheckEncryptionHeader(e, header, e.Run.LocalHeader.CompressedSize - (uint32_t)EncryptionHeaderLength)) {
      SkipEntry(e);
      return;
    }
    // What is buffered already is decrypted now; later refills decrypt what they bring.
    LimitInputToRoom(e);
    DecryptSpan(e, e.Stream.InPos, e.Stream.InFill - e.Stream.InPos);
  }
  LimitInputToRoom(e);
  WriteEntry(e);
}

void ExtractRange(EngineState& e, int32_t first, int32_t last) {
  ResetInput(e);
  ClearStatus(e);
  e.Run.BytesProcessed = 0;
  e.Run.EntriesProcessed = 0;
  e.Run.EntriesSkipped = 0;
  e.Run.EntriesDamaged = 0;
  StartProgressClock(e);
  for (int32_t i = first; i <= last; ++i) {
    HandleEntry(e, i);
    if (e.Run.EntryDoneProc != nullptr) e.Run.EntryDoneProc(e.Run.EntryDoneContext, e, i);
    if (e.Report.Status != StatusOk) return;
  }
}

bool PasswordFitsEntry(EngineState& e, int32_t index) {
  ResetInput(e);
  ClearStatus(e);
  e.Run.CurrentEntry = e.Package.EntryTable.Items[index];
  e.Run.ParsePos = e.Run.CurrentEntry.LocalHeaderOffset;
  bool fits = false;
  if (SecureHeaderBytes(e, LocalHeaderLength)) {
    ReadLocalHeader(e, e.Stream.InBuffer + (e.Run.ParsePos - e.Stream.InBase));
    TakeDeferredSizes(e);
    e.Run.ParsePos += LocalHeaderLength + e.Run.LocalHeader.NameLength + e.Run.LocalHeader.ExtraLength;
    bool encrypted = e.Run.LocalHeader.Signature == ZipLocalSignature && (e.Run.LocalHeader.Flags & ZipFlagEncrypted) &&
                     e.Run.LocalHeader.CompressedSize >= (uint32_t)EncryptionHeaderLength;
    if (encrypted && SecureHeaderBytes(e, EncryptionHeaderLength))
      fits = CheckEncryptionHeader(e, e.Stream.InBuffer + (e.Run.ParsePos - e.Stream.InBase), 0);
  }
  ClearStatus(e);
  return fits;
}

// Through a volatile pointer, so that the compiler keeps the stores although nothing reads
// the bytes again.
static void WipeBytes(void* bytes, int32_t count) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
  for (int32_t i = 0; i < count; ++i) p[i] = 0;
}

void ForgetPassword(EngineState& e) {
  WipeBytes(e.Run.Password, (int32_t)sizeof e.Run.Password);
  e.Run.PasswordLength = 0;
  ForgetKeys(e);
}

void ForgetCurrentEntry(EngineState& e) { FillBytes(&e.Run.CurrentEntry, 0, (int32_t)sizeof e.Run.CurrentEntry); }

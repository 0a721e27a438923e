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
static_assert(sizeof(EngineState::Password) > PasswordLimit, "the password and its NUL fit");
static_assert(LocalHeaderLength <= InBufferSize - InMargin, "a header fits one load");

static const char LocalHeaderDamaged[] = "The structure of local file header is damaged!";


// The one way this unit reports a header it cannot use.
static void RejectLocalHeader(EngineState& e) { SetStatus(e, StatusDamaged, LocalHeaderDamaged); }

void StoreRunArguments(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc, void* progressContext) {
  // A target that does not fit stays cut at the capacity; the writer refuses every path
  // that fills the text, so nothing is ever created below a cut target.
  TextAssignZ(e.TargetDir, targetDir);
  e.PasswordLength = CStrLength(password, PasswordLimit);
  CopyBytes(e.Password, password, e.PasswordLength);
  e.Password[e.PasswordLength] = 0;
  e.ExtractOptions.OverwriteExisting = overwriteExisting;
  e.ExtractOptions.OnlyIfNewer = onlyIfNewer;
  e.ExtractOptions.UseFolderNames = useFolderNames;
  e.ExtractOptions.TestOnly = testOnly;
  e.ProgressProc = progressProc;
  e.ProgressContext = progressContext;
  e.EntryDoneProc = nullptr;
  e.EntryDoneContext = nullptr;
}

void SetEntryDoneProc(EngineState& e, TEntryDoneProc entryDoneProc, void* context) {
  e.EntryDoneProc = entryDoneProc;
  e.EntryDoneContext = context;
}

EngineStatus ExtractEntries(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc, void* progressContext) {
  StoreRunArguments(e, targetDir, password, overwriteExisting, onlyIfNewer, useFolderNames, testOnly,
                    progressProc, progressContext);
  ExtractRange(e, 0, EntryCount(e) - 1);
  return e.Status;
}


// Makes count header bytes at ParsePos available in InBuffer: from the buffered stretch when
// they lie InMargin bytes or more before the end of the bytes held, otherwise from a fresh
// load at ParsePos. Bytes that even a fresh load cannot supply (past the end of the package,
// or more than one load holds) make the header damaged, so nothing is ever taken from
// outside the filled part of the buffer.
static bool SecureHeaderBytes(EngineState& e, int32_t count) {
  int64_t start = e.ParsePos;
  int64_t end = start + count;
  if (start >= e.InBase && end <= (int64_t)e.InBase + e.InHeld - InMargin) return true;
  if (start < 0 || end > INT32_MAX) {
    RejectLocalHeader(e);
    return false;
  }
  FillInputAt(e, e.ParsePos);
  if (e.Status != StatusOk) return false;
  if (count > e.InFill) {
    RejectLocalHeader(e);
    return false;
  }
  return true;
}

// The 30 fixed bytes of the local header, field by field.
static void ReadLocalHeader(EngineState& e, const uint8_t* b) {
  TLocalHeader& h = e.LocalHeader;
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
  TLocalHeader& h = e.LocalHeader;
  e.StreamedEntry = false;
  if (!(h.Flags & ZipFlagDescriptor)) return;
  h.CompressedSize = e.CurrentEntry.CompressedSize;
  if (h.UncompressedSize == 0 && h.Crc32 == 0) {
    h.UncompressedSize = (int32_t)e.CurrentEntry.UncompressedSize;
    h.Crc32 = e.CurrentEntry.Crc32;
    e.StreamedEntry = true;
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
  int64_t stop = (int64_t)e.CurrentEntry.LocalLimit + InMargin;
  LimitInput(e, stop > INT32_MAX ? INT32_MAX : (int32_t)stop);
}

void CountEntry(EngineState& e) { e.EntriesProcessed += 1; }

// Counters wrap rather than overflow: a declared size is the package's word, up to 4 GiB - 1,
// and a damaged stream may produce more than 2 GiB.
void CountBytes(EngineState& e, uint32_t count) {
  e.BytesProcessed = (int32_t)((uint32_t)e.BytesProcessed + count);
}

void CountSkip(EngineState& e, TSkipReason reason) {
  e.EntriesSkipped += 1;
  e.SkipReason = reason;
  bool damaged = reason == SkipCrcMismatch || reason == SkipSizeMismatch || reason == SkipDirectoryData ||
                 reason == SkipBadStream;
  if (damaged) e.EntriesDamaged += 1;
  // An entry whose data was never decoded counts as done with its declared size; one that
  // decoded has counted what its flushes wrote.
  bool neverDecoded = reason == SkipPassword || reason == SkipExisting || reason == SkipDirectoryData ||
                      reason == SkipThroughLink;
  if (neverDecoded) CountBytes(e, (uint32_t)e.LocalHeader.UncompressedSize);
}

static void SkipEntry(EngineState& e) {
  CountEntry(e);
  CountSkip(e, SkipPassword);
}

void HandleEntry(EngineState& e, int32_t index) {
  e.CurrentEntry = e.EntryTable.Items[index];
  e.SkipReason = SkipNone;
  e.ParsePos = e.CurrentEntry.LocalHeaderOffset;

  if (!SecureHeaderBytes(e, LocalHeaderLength)) return;
  ReadLocalHeader(e, e.InBuffer + (e.ParsePos - e.InBase));
  e.ParsePos += LocalHeaderLength;
  if (e.LocalHeader.Signature != ZipLocalSignature) {
    RejectLocalHeader(e);
    return;
  }
  TakeDeferredSizes(e);

  // No stored name is as long as a name buffer (the directory refuses those), so a local
  // name of that length cannot be the directory's.
  int32_t nameLength = e.LocalHeader.NameLength;
  if (nameLength >= NameBufferSize) {
    RejectLocalHeader(e);
    return;
  }
  // Compared where it lies in the input buffer: the name buffer is the directory's.
  if (!SecureHeaderBytes(e, nameLength)) return;
  const char* localName = reinterpret_cast<const char*>(e.InBuffer + (e.ParsePos - e.InBase));
  e.ParsePos += nameLength;
  if (!NameIsTheDirectorys(localName, nameLength, e.CurrentEntry.StoredName)) {
    RejectLocalHeader(e);
    return;
  }

  // The extra field is skipped unread.
  if (!SecureHeaderBytes(e, e.LocalHeader.ExtraLength)) return;
  e.ParsePos += e.LocalHeader.ExtraLength;
  PositionInput(e, e.ParsePos);
  // The directory's check of the regions could not count the extra field: the data (and its
  // descriptor) must still fit the room before the next entry.
  int64_t dataEnd = (int64_t)e.ParsePos + e.CurrentEntry.CompressedSize +
                    (e.CurrentEntry.Streamed ? DescriptorLeast : 0);
  if (dataEnd > e.CurrentEntry.LocalLimit) {
    RejectLocalHeader(e);
    return;
  }

  if (e.LocalHeader.Flags & ZipFlagEncrypted) {
    // The encryption header is part of the compressed size: a smaller size would have the
    // decryption run on past the entry's data, into whatever lies behind it.
    if (e.LocalHeader.CompressedSize < (uint32_t)EncryptionHeaderLength) {
      RejectLocalHeader(e);
      return;
    }
    if (!SecureHeaderBytes(e, EncryptionHeaderLength)) return;
    const uint8_t* header = e.InBuffer + (e.ParsePos - e.InBase);
    e.ParsePos += EncryptionHeaderLength;
    PositionInput(e, e.ParsePos);
    // Unsigned: a damaged compressed size near 2 GiB must not overflow.
    if (!CheckEncryptionHeader(e, header, e.LocalHeader.CompressedSize - (uint32_t)EncryptionHeaderLength)) {
      SkipEntry(e);
      return;
    }
    // What is buffered already is decrypted now; later refills decrypt what they bring.
    LimitInputToRoom(e);
    DecryptSpan(e, e.InPos, e.InFill - e.InPos);
  }
  LimitInputToRoom(e);
  WriteEntry(e);
}

void ExtractRange(EngineState& e, int32_t first, int32_t last) {
  ResetInput(e);
  ClearStatus(e);
  e.BytesProcessed = 0;
  e.EntriesProcessed = 0;
  e.EntriesSkipped = 0;
  e.EntriesDamaged = 0;
  StartProgressClock(e);
  for (int32_t i = first; i <= last; ++i) {
    HandleEntry(e, i);
    if (e.EntryDoneProc != nullptr) e.EntryDoneProc(e.EntryDoneContext, e, i);
    if (e.Status != StatusOk) return;
  }
}

bool PasswordFitsEntry(EngineState& e, int32_t index) {
  ResetInput(e);
  ClearStatus(e);
  e.CurrentEntry = e.EntryTable.Items[index];
  e.ParsePos = e.CurrentEntry.LocalHeaderOffset;
  bool fits = false;
  if (SecureHeaderBytes(e, LocalHeaderLength)) {
    ReadLocalHeader(e, e.InBuffer + (e.ParsePos - e.InBase));
    TakeDeferredSizes(e);
    e.ParsePos += LocalHeaderLength + e.LocalHeader.NameLength + e.LocalHeader.ExtraLength;
    bool encrypted = e.LocalHeader.Signature == ZipLocalSignature && (e.LocalHeader.Flags & ZipFlagEncrypted) &&
                     e.LocalHeader.CompressedSize >= (uint32_t)EncryptionHeaderLength;
    if (encrypted && SecureHeaderBytes(e, EncryptionHeaderLength))
      fits = CheckEncryptionHeader(e, e.InBuffer + (e.ParsePos - e.InBase), 0);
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
  WipeBytes(e.Password, (int32_t)sizeof e.Password);
  e.PasswordLength = 0;
  ForgetKeys(e);
}

void ForgetCurrentEntry(EngineState& e) { FillBytes(&e.CurrentEntry, 0, (int32_t)sizeof e.CurrentEntry); }

// The extraction run: stores a run's arguments, walks the entries, loads and parses each
// local header through the input buffer, tests the password of an encrypted entry and hands
// every entry to the entry writer. Decoding and writing live in writer.cpp and stream.cpp.
#include "sfxeng/byte_order.h"
#include "sfxeng/decrypt.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

constexpr uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr int32_t LocalHeaderLength = 30;
constexpr int32_t EncryptionHeaderLength = 12;
constexpr int32_t PasswordLimit = 99;
static_assert(sizeof(EngineState::Password) > PasswordLimit, "the password and its NUL fit");
static_assert(sizeof(EngineState::EncryptionHeader) == EncryptionHeaderLength, "");
static_assert(LocalHeaderLength <= InBufferSize - InMargin, "a header fits one load");

static const char LocalHeaderDamaged[] = "The structure of local file header is damaged!";


// The one way this unit reports a header it cannot use.
static void RejectLocalHeader() { SetStatus(StatusDamaged, LocalHeaderDamaged); }

void StoreRunArguments(const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc) {
  EngineState& e = Engine;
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
  e.EntryDoneProc = nullptr;
}

void SetEntryDoneProc(TEntryDoneProc entryDoneProc) { Engine.EntryDoneProc = entryDoneProc; }

EngineStatus ExtractEntries(const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc) {
  StoreRunArguments(targetDir, password, overwriteExisting, onlyIfNewer, useFolderNames, testOnly,
                    progressProc);
  ExtractRange(0, EntryCount() - 1);
  return Engine.Status;
}


// Makes count header bytes at ParsePos available in InBuffer: from the buffered stretch when
// they lie InMargin bytes or more before the end of the bytes held, otherwise from a fresh
// load at ParsePos. Bytes that even a fresh load cannot supply (past the end of the package,
// or more than one load holds) make the header damaged, so nothing is ever taken from
// outside the filled part of the buffer.
static bool SecureHeaderBytes(int32_t count) {
  EngineState& e = Engine;
  int64_t start = e.ParsePos;
  int64_t end = start + count;
  if (start >= e.InBase && end <= (int64_t)e.InBase + e.InHeld - InMargin) return true;
  if (start < 0 || end > INT32_MAX) {
    RejectLocalHeader();
    return false;
  }
  FillInputAt(e.ParsePos);
  if (e.Status != StatusOk) return false;
  if (count > e.InFill) {
    RejectLocalHeader();
    return false;
  }
  return true;
}

// The 30 fixed bytes of the local header, field by field.
static void ReadLocalHeader(const uint8_t* b) {
  TLocalHeader& h = Engine.LocalHeader;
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
static void TakeDeferredSizes() {
  EngineState& e = Engine;
  TLocalHeader& h = e.LocalHeader;
  e.StreamedEntry = false;
  if (!(h.Flags & FlagDataDescriptor)) return;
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
static void LimitInputToRoom() {
  int64_t stop = (int64_t)Engine.CurrentEntry.LocalLimit + InMargin;
  LimitInput(stop > INT32_MAX ? INT32_MAX : (int32_t)stop);
}

void CountEntry() { Engine.EntriesProcessed += 1; }

// Counters wrap rather than overflow: a declared size is the package's word, up to 4 GiB - 1,
// and a damaged stream may produce more than 2 GiB.
void CountBytes(uint32_t count) {
  Engine.BytesProcessed = (int32_t)((uint32_t)Engine.BytesProcessed + count);
}

void CountSkip(TSkipReason reason) {
  EngineState& e = Engine;
  e.EntriesSkipped += 1;
  e.SkipReason = reason;
  bool damaged = reason == SkipCrcMismatch || reason == SkipSizeMismatch || reason == SkipDirectoryData ||
                 reason == SkipBadStream;
  if (damaged) e.EntriesDamaged += 1;
  // An entry whose data was never decoded counts as done with its declared size; one that
  // decoded has counted what its flushes wrote.
  bool neverDecoded = reason == SkipPassword || reason == SkipExisting || reason == SkipDirectoryData;
  if (neverDecoded) CountBytes((uint32_t)e.LocalHeader.UncompressedSize);
}

static void SkipEntry() {
  CountEntry();
  CountSkip(SkipPassword);
}

void HandleEntry(int32_t index) {
  EngineState& e = Engine;
  e.CurrentEntry = e.EntryTable.Items[index];
  e.SkipReason = SkipNone;
  e.ParsePos = e.CurrentEntry.LocalHeaderOffset;

  if (!SecureHeaderBytes(LocalHeaderLength)) return;
  ReadLocalHeader(e.InBuffer + (e.ParsePos - e.InBase));
  e.ParsePos += LocalHeaderLength;
  if (e.LocalHeader.Signature != LocalHeaderSignature) {
    RejectLocalHeader();
    return;
  }
  TakeDeferredSizes();

  // The name and its NUL must fit the name buffer.
  int32_t nameLength = e.LocalHeader.NameLength;
  if (nameLength >= NameBufferSize) {
    RejectLocalHeader();
    return;
  }
  if (!SecureHeaderBytes(nameLength)) return;
  CopyBytes(e.EntryNameBuffer, e.InBuffer + (e.ParsePos - e.InBase), nameLength);
  e.EntryNameBuffer[nameLength] = 0;
  e.ParsePos += nameLength;
  if (!NameIsTheDirectorys(e.EntryNameBuffer, nameLength, e.CurrentEntry.StoredName)) {
    RejectLocalHeader();
    return;
  }

  // The extra field is skipped unread.
  if (!SecureHeaderBytes(e.LocalHeader.ExtraLength)) return;
  e.ParsePos += e.LocalHeader.ExtraLength;
  PositionInput(e.ParsePos);
  // The directory's check of the regions could not count the extra field: the data (and its
  // descriptor) must still fit the room before the next entry.
  int64_t dataEnd = (int64_t)e.ParsePos + e.CurrentEntry.CompressedSize +
                    (e.CurrentEntry.Streamed ? DescriptorLeast : 0);
  if (dataEnd > e.CurrentEntry.LocalLimit) {
    RejectLocalHeader();
    return;
  }

  if (e.LocalHeader.Flags & FlagEncrypted) {
    if (!SecureHeaderBytes(EncryptionHeaderLength)) return;
    CopyBytes(e.EncryptionHeader, e.InBuffer + (e.ParsePos - e.InBase), EncryptionHeaderLength);
    e.ParsePos += EncryptionHeaderLength;
    PositionInput(e.ParsePos);
    // Unsigned: a damaged compressed size near 2 GiB must not overflow.
    e.EncryptedRemaining = (int32_t)(e.LocalHeader.CompressedSize - (uint32_t)EncryptionHeaderLength);
    if (!CheckEncryptionHeader()) {
      SkipEntry();
      return;
    }
    // What is buffered already is decrypted now; later refills decrypt what they bring.
    LimitInputToRoom();
    DecryptSpan(e.InPos, e.InFill - e.InPos);
  }
  LimitInputToRoom();
  WriteEntry();
}

void ExtractRange(int32_t first, int32_t last) {
  EngineState& e = Engine;
  ResetInput();
  ClearStatus();
  e.BytesProcessed = 0;
  e.EntriesProcessed = 0;
  e.EntriesSkipped = 0;
  e.EntriesDamaged = 0;
  e.LastProgressTick = GetTickCount();
  for (int32_t i = first; i <= last; ++i) {
    HandleEntry(i);
    if (e.EntryDoneProc != nullptr) e.EntryDoneProc(i);
    if (e.Status != StatusOk) return;
  }
}

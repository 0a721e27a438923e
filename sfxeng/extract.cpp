// The extraction run: stores a run's arguments, walks the entries, loads and parses each
// local header through the input buffer, tests the password of an encrypted entry and hands
// every entry to the entry writer. Decoding and writing live in writer.cpp and stream.cpp.
#include "sfxeng/decrypt.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "sys/file_utils.h"

constexpr uint32_t LocalHeaderSignature = 0x04034B50u;
constexpr int32_t LocalHeaderLength = 30;
constexpr int32_t EncryptionHeaderLength = 12;
constexpr int32_t PasswordLimit = 99;
static_assert(sizeof(EngineState::Password) > PasswordLimit, "the password and its NUL fit");
static_assert(sizeof(EngineState::EncryptionHeader) == EncryptionHeaderLength, "");
static_assert(LocalHeaderLength <= InBufferSize - InMargin, "a header fits one load");

static const char LocalHeaderDamaged[] = "The structure of local file header is damaged!";

static uint16_t HalfAt(const uint8_t* bytes) { return (uint16_t)(bytes[0] | bytes[1] << 8); }
static uint32_t WordAt(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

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
}

EngineStatus ExtractEntries(const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc) {
  StoreRunArguments(targetDir, password, overwriteExisting, onlyIfNewer, useFolderNames, testOnly,
                    progressProc);
  ExtractRange(0, EntryCount() - 1);
  return Engine.Status;
}

void FillInputAt(int32_t offset) {
  EngineState& e = Engine;
  e.InBase = offset;
  SeekFile(e.PackageHandle, offset, FILE_BEGIN);
  QB_UNPOISON_INPUT();
  int32_t count = ReadFileBlock(e.PackageHandle, e.InBuffer, InBufferSize);
  if (count == -1) {
    SetStatus(StatusReadError, "Error reading from file ", e.PackagePath.Chars, " !");
    return;
  }
  e.InPos = 0;
  e.InFill = count;
  QB_POISON_UNFILLED_INPUT();
  e.InLimit = count - InMargin;
}

// Makes count header bytes at ParsePos available in InBuffer: from the buffered stretch when
// they lie before InLimit, otherwise from a fresh load at ParsePos. Bytes that even a fresh
// load cannot supply (past the end of the package, or more than one load holds) make the
// header damaged, so nothing is ever taken from outside the filled part of the buffer.
static bool SecureHeaderBytes(int32_t count) {
  EngineState& e = Engine;
  int64_t start = e.ParsePos;
  int64_t end = start + count;
  if (start >= e.InBase && end <= (int64_t)e.InBase + e.InLimit) return true;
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
  h.Signature = WordAt(b + 0);
  h.VersionNeeded = HalfAt(b + 4);
  h.Flags = HalfAt(b + 6);
  h.Method = HalfAt(b + 8);
  h.DosTime = HalfAt(b + 10);
  h.DosDate = HalfAt(b + 12);
  h.Crc32 = WordAt(b + 14);
  h.CompressedSize = WordAt(b + 18);
  h.UncompressedSize = (int32_t)WordAt(b + 22);
  h.NameLength = HalfAt(b + 26);
  h.ExtraLength = HalfAt(b + 28);
}

static void SkipEntry() {
  EngineState& e = Engine;
  e.EntriesSkipped += 1;
  e.EntriesProcessed += 1;
  e.SkipReason = SkipPassword;
  // Wraps rather than overflows: the declared size is the package's word, up to 2 GiB - 1.
  e.BytesProcessed = (int32_t)((uint32_t)e.BytesProcessed + (uint32_t)e.LocalHeader.UncompressedSize);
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

  // The extra field is skipped unread.
  if (!SecureHeaderBytes(e.LocalHeader.ExtraLength)) return;
  e.ParsePos += e.LocalHeader.ExtraLength;
  e.InPos = e.ParsePos - e.InBase;

  if (e.LocalHeader.Flags & 0x1) {
    if (!SecureHeaderBytes(EncryptionHeaderLength)) return;
    CopyBytes(e.EncryptionHeader, e.InBuffer + (e.ParsePos - e.InBase), EncryptionHeaderLength);
    e.ParsePos += EncryptionHeaderLength;
    e.InPos = e.ParsePos - e.InBase;
    // Unsigned: a damaged compressed size near 2 GiB must not overflow.
    e.EncryptedRemaining = (int32_t)(e.LocalHeader.CompressedSize - (uint32_t)EncryptionHeaderLength);
    if (!CheckEncryptionHeader()) {
      SkipEntry();
      return;
    }
    // What is buffered already is decrypted now; later refills decrypt what they bring.
    e.DecryptStart = e.InPos;
    e.DecryptCount = e.InFill - e.InPos;
    if (e.LocalHeader.Flags & 0x8)
      DecryptToDescriptor();
    else
      DecryptSpan();
  }
  WriteEntry();
}

void ExtractRange(int32_t first, int32_t last) {
  EngineState& e = Engine;
  e.InBase = 0;
  e.InFill = 0;
  QB_POISON_UNFILLED_INPUT();
  e.InPos = 0;
  e.InLimit = 0;
  ClearStatus();
  e.BytesProcessed = 0;
  e.EntriesProcessed = 0;
  e.EntriesSkipped = 0;
  e.EntriesDamaged = 0;
  e.LastProgressTick = GetTickCount();
  for (int32_t i = first; i <= last; ++i) {
    HandleEntry(i);
    if (e.Status != StatusOk) return;
  }
}

// OpenPackage: finds the end record at the end of the package file, reads the central
// directory into the entry table and the settings trailer in front of it.
#include <stdint.h>
#include <stdlib.h>

#include "sfxeng/zip_format.h"
#include "sfxeng/engine.h"
#include "sfxeng/entry.h"
#include "sfxeng/entry_names.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"
#include "sys/wide_path.h"

namespace {

constexpr int32_t EndRecordSize = 22;
constexpr int32_t DirectoryHeaderSize = 46;
constexpr int32_t LocalHeaderSize = 30;
// The backward search reads at most this many bytes from the end, into the output window,
// which is idle while a package is opened. 65535 - 22 bytes of archive comment fit in it.
constexpr int32_t SearchWindow = 65535;
static_assert(SearchWindow <= WindowSize + WindowSlack, "the search window lives in OutWindow");
// A name and its NUL must fit EntryNameBuffer; longer names are rejected.
constexpr int32_t NameLimit = NameBufferSize - 1;

const char* const NotZip = "This is not a ZIP file or the structure of ZIP file is damaged!";
const char* const DirectoryDamaged = "The structure of central directory is damaged!";
const char* const PackageDamaged = "The package stucture is damaged!";
const char* const NameDamaged = "The name of an entry marked as UTF-8 is not UTF-8!";

constexpr uint16_t UnicodePathTag = 0x7075;
constexpr int32_t UnicodePathHead = 5;  // version, then the CRC-32 of the stored name

// Every failure of OpenPackage goes through here: status, message, PackageOpenFailed. (The launcher's
// engine records the status alone, so there the pieces go unused.)
int32_t Fail(EngineState& e, EngineStatus status, [[maybe_unused]] const char* piece1, [[maybe_unused]] const char* piece2 = nullptr,
             [[maybe_unused]] const char* piece3 = nullptr) {
  SetStatus(e, status, piece1, piece2, piece3);
  return PackageOpenFailed;
}

int32_t ReadError(EngineState& e, const char* tail) {
  return Fail(e, StatusReadError, "Error reading from file ", e.Package.PackagePath.Chars, tail);
}

// The package's last SearchWindow bytes, read at once into the output window, which is idle
// while a package is opened: the end record, and in most packages the central directory and
// the settings trailer in front of it, so that opening a package takes one read. Start is
// their package offset; the file position stays at their end.
struct TPackageTail {
  int32_t Start;
  int32_t Length;
};

// Reads the tail and finds the end record in it: normally the last 22 bytes; behind an
// archive comment, the signature nearest the end. One seek and one read, and PackageSize from
// them: the seek goes back SearchWindow bytes from the end; in a smaller package it fails as
// a seek before the start does, without moving (ERROR_NEGATIVE_SEEK), and the read takes the
// whole file from its start, where the freshly opened handle stands. (A seek that fails for a
// package beyond 4 GiB is taken the same way: the start is searched as the whole package.)
// A package of 2 GiB or more has an empty tail, as 32-bit offsets cannot reach all of it: the
// tail's offsets all lie below 2 GiB (InTail relies on it). Leaves
// EndRecordOffset -1 when there is no record; false when a record was found but could not
// be read whole.
bool FindEndRecord(EngineState& e, TPackageTail& tail) {
  HANDLE h = e.Package.PackageHandle;
  e.Package.EndRecordOffset = -1;
  uint32_t start = SeekFile(h, -SearchWindow, FILE_END);
  if (start == INVALID_SET_FILE_POINTER) start = 0;
  int32_t got = ReadFileBlock(h, IdleWindow(e), SearchWindow);
  if (got < 0) got = 0;
  // The tail starts 64 KB before the end (or at 0): beyond this, the end lies at 2 GiB or more.
  if (start > static_cast<uint32_t>(INT32_MAX - SearchWindow)) start = got = 0;  // an empty tail
  e.Package.PackageSize = static_cast<int32_t>(start) + got;
  // The window keeps the tail until the first load of the input, unless the directory is
  // read through it: then it starts before the tail, and so does every entry (each one's room
  // ends before the directory, CheckLocalRegions), so that no load looks for it there.
  tail.Start = static_cast<int32_t>(start);
  NoteWindowTail(e, tail.Start);
  tail.Length = got;
  const uint8_t* bytes = IdleWindow(e);
  int32_t found = -1;
  if (tail.Length >= EndRecordSize && LoadLe32(bytes + tail.Length - EndRecordSize) == ZipEndSignature) {
    found = tail.Length - EndRecordSize;
  } else {
    for (int32_t i = tail.Length - 4; i >= 0 && found < 0; --i)
      if (LoadLe32(bytes + i) == ZipEndSignature) found = i;
  }
  if (found < 0) return true;
  e.Package.EndRecordOffset = tail.Start + found;
  // A signature within the last 21 bytes gives a short record: a damaged package.
  if (tail.Length - found < EndRecordSize) return false;
  CopyBytes(e.Package.EndRecord, bytes + found, EndRecordSize);
  return true;
}

// Whether the count bytes at package offset lie in the tail.
// In 32 bits: the tail lies below 2 GiB, and an offset that does not (a directory offset of
// 2 GiB or more, or one before the file's start) is negative here and outside it too.
bool InTail(const TPackageTail& tail, int32_t offset, int32_t count) {
  return offset >= tail.Start && offset - tail.Start <= tail.Length - count;
}

// The central directory is read front to back through the output window, which is idle while
// a package is opened, a window's worth at a time: a directory of 20,000 headers takes a few
// reads instead of two per header. Pos and Fill describe the buffered stretch.
struct TDirectoryReader {
  int32_t Pos;
  int32_t Fill;
};
constexpr int32_t DirectoryBlock = WindowSize;

// Copies count directory bytes into to (or passes over them when to is null); false when
// the package ends first.
bool TakeDirectoryBytes(EngineState& e, TDirectoryReader& r, uint8_t* to, int32_t count) {
  while (count > 0) {
    if (r.Pos == r.Fill) {
      int32_t got = ReadFileBlock(e.Package.PackageHandle, IdleWindow(e), DirectoryBlock);
      if (got <= 0) return false;
      r.Pos = 0;
      r.Fill = got;
    }
    int32_t n = r.Fill - r.Pos < count ? r.Fill - r.Pos : count;
    if (to != nullptr) {
      CopyBytes(to, IdleWindow(e) + r.Pos, n);
      to += n;
    }
    r.Pos += n;
    count -= n;
  }
  return true;
}

// Passes over a header's extra field and comment. What the buffer does not hold is skipped
// by moving the file position, so a last header whose fields run past the end of the file
// is no error: only a header read after it would be.
void SkipDirectoryBytes(EngineState& e, TDirectoryReader& r, int32_t count) {
  int32_t buffered = r.Fill - r.Pos;
  if (count <= buffered) {
    r.Pos += count;
    return;
  }
  SeekFile(e.Package.PackageHandle, count - buffered, FILE_CURRENT);
  r.Pos = r.Fill = 0;
}

// Reads a header's extra field of length bytes (then its comment of commentLength), and puts
// the name of a Unicode Path field into e.Package.DecodedName when one is wanted and holds:
// version 1, the CRC-32 of the stored name (rawLength bytes in EntryNameBuffer), a name that
// is valid UTF-8 and fits. True when it did. A field that runs past the extra field, or past
// the end of the file, ends the search: what is left is passed over as before.
bool ReadExtraField(EngineState& e, TDirectoryReader& r, int32_t length, int32_t commentLength, bool wanted, int32_t rawLength) {
  bool found = false;
  while (wanted && !found && length >= 4) {
    uint8_t head[4];
    if (!TakeDirectoryBytes(e, r, head, 4)) return false;
    length -= 4;
    int32_t size = LoadLe16(head + 2);
    if (size > length) break;
    length -= size;
    if (LoadLe16(head) != UnicodePathTag || size < UnicodePathHead + 1 || size - UnicodePathHead >= DecodedNameSize) {
      SkipDirectoryBytes(e, r, size);
      continue;
    }
    uint8_t field[UnicodePathHead];
    int32_t nameLength = size - UnicodePathHead;
    if (!TakeDirectoryBytes(e, r, field, UnicodePathHead) ||
        !TakeDirectoryBytes(e, r, reinterpret_cast<uint8_t*>(e.Package.DecodedName), nameLength))
      return false;
    uint32_t crc = UpdateCrc(e, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(e.Package.EntryNameBuffer), rawLength) ^ 0xFFFFFFFFu;
    found = field[0] == 1 && LoadLe32(field + 1) == crc && IsValidUtf8(e.Package.DecodedName, nameLength);
    if (found) e.Package.DecodedName[nameLength] = 0;
  }
  int32_t skip = length + commentLength;
  if (skip > 0) SkipDirectoryBytes(e, r, skip);
  return found;
}

// One central-directory header into EntryTable[index]: 0, or the failure's result.
int32_t ReadDirectoryHeader(EngineState& e, TDirectoryReader& r, int32_t index) {
  uint8_t* header = e.Package.DirectoryHeader;
  if (!TakeDirectoryBytes(e, r, header, DirectoryHeaderSize)) return ReadError(e, " !");
  int32_t nameLength = LoadLe16(header + 28);
  if (nameLength > NameLimit) return Fail(e, StatusDamaged, DirectoryDamaged);
  if (!TakeDirectoryBytes(e, r, reinterpret_cast<uint8_t*>(e.Package.EntryNameBuffer), nameLength)) return ReadError(e, "!");
  e.Package.EntryNameBuffer[nameLength] = '\0';
  // The signature is tested only now: a short name read is reported first.
  if (LoadLe32(header) != ZipCentralSignature) return Fail(e, StatusDamaged, DirectoryDamaged);

  // A name ends at its first NUL, as it always has; the local name must equal it.
  int32_t stored = CStrLength(e.Package.EntryNameBuffer, NameBufferSize);
  uint16_t flags = LoadLe16(header + 8);
  bool unicodePath = ReadExtraField(e, r, LoadLe16(header + 30), LoadLe16(header + 32), (flags & ZipFlagUtf8) == 0, stored);
  if (!DecodeEntryName(e, e.Package.EntryNameBuffer, stored, flags, unicodePath)) return Fail(e, StatusDamaged, NameDamaged);

  TZFItem& item = e.Package.EntryTable.Items[index];
  TText directory, fileName, extension;
  SplitStoredName(e.Package.DecodedName, directory, fileName, extension);
  char* storedName = HeapTextCopy(e.Package.EntryNameBuffer, stored);
  char* fullName = HeapTextCopy(e.Package.DecodedName, CStrLength(e.Package.DecodedName, DecodedNameSize));
  char* dirText = HeapTextCopy(directory.Chars, directory.Length);
  char* fileText = HeapTextCopy(fileName.Chars, fileName.Length);
  char* extText = HeapTextCopy(extension.Chars, extension.Length);
  // The record takes whatever was copied, so the table frees it; a failed copy leaves "".
  if (storedName != nullptr) { HeapTextFree(item.StoredName); item.StoredName = storedName; }
  if (fullName != nullptr) { HeapTextFree(item.FullName); item.FullName = fullName; }
  if (dirText != nullptr) { HeapTextFree(item.Directory); item.Directory = dirText; }
  if (fileText != nullptr) { HeapTextFree(item.FileName); item.FileName = fileText; }
  if (extText != nullptr) { HeapTextFree(item.Extension); item.Extension = extText; }
  if (!storedName || !fullName || !dirText || !fileText || !extText) return ReadError(e, " !");

  item.DosDate = LoadLe16(header + 14);
  item.DosTime = LoadLe16(header + 12);
  item.CompressedSize = LoadLe32(header + 20);
  item.UncompressedSize = LoadLe32(header + 24);
  item.Crc32 = LoadLe32(header + 16);
  item.LocalHeaderOffset = static_cast<int32_t>(LoadLe32(header + 42));
  item.DiskNumberStart = LoadLe16(header + 34);
  item.ExternalAttributes = LoadLe32(header + 38);
  item.Encrypted = (flags & ZipFlagEncrypted) ? 1 : 0;
  item.Streamed = (flags & ZipFlagDescriptor) ? 1 : 0;
  return 0;
}

// Sift-down in a heap of entry indexes with the highest local header offset at the root.
void SiftDown(EngineState& e, int32_t* heap, int32_t root, int32_t size) {
  const TZFItem* items = e.Package.EntryTable.Items;
  int32_t moving = heap[root];
  for (;;) {
    int32_t child = 2 * root + 1;
    if (child >= size) break;
    if (child + 1 < size && items[heap[child + 1]].LocalHeaderOffset > items[heap[child]].LocalHeaderOffset)
      ++child;
    if (items[heap[child]].LocalHeaderOffset <= items[moving].LocalHeaderOffset) break;
    heap[root] = heap[child];
    root = child;
  }
  heap[root] = moving;
}

// Entry indexes in the order of their local headers in the file: a heap sort, O(n log n)
// with no recursion and no scratch beyond the index array.
void SortByLocalOffset(EngineState& e, int32_t* order, int32_t count) {
  for (int32_t i = count / 2 - 1; i >= 0; --i) SiftDown(e, order, i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    int32_t top = order[0];
    order[0] = order[end];
    order[end] = top;
    SiftDown(e, order, 0, end);
  }
}

// Each entry's local region (header, name, data of its compressed size, a descriptor when
// flag bit 3 says one follows) must lie in the room between its own header and the next one
// in the file, the last one's before the settings trailer; then no two regions overlap and
// none reaches the trailer or the directory. Records that share data would otherwise unpack
// to many times what the package holds. The local extra field's length is only in the local
// header, which is not read here: the check counts the room without it, and the run refuses
// a local header whose name, extra field and data do not fit the room (extract.cpp), which
// it learns from LocalLimit. The name counted is the directory's, which the local one must
// equal. 0, or the failure's result.
int32_t CheckLocalRegions(EngineState& e, uint32_t directoryOffset) {
  TZFItem* items = e.Package.EntryTable.Items;
  int32_t count = e.Package.EntryTable.Count;
  if (count == 0) return 0;
  int32_t* order = static_cast<int32_t*>(malloc(sizeof(int32_t) * static_cast<size_t>(count)));
  if (order == nullptr) return ReadError(e, " !");
  for (int32_t i = 0; i < count; ++i) order[i] = i;
  SortByLocalOffset(e, order, count);
  // Nothing of an entry lies past the end of the file either, so the bound fits LocalLimit.
  int64_t bound = static_cast<int64_t>(directoryOffset) - TrailerSize;
  if (bound > e.Package.PackageSize) bound = e.Package.PackageSize;
  bool sound = true;
  for (int32_t k = 0; sound && k < count; ++k) {
    TZFItem& item = items[order[k]];
    if (item.LocalHeaderOffset < 0) sound = false;  // an offset of 2 GiB or more
    int64_t next = k + 1 < count ? items[order[k + 1]].LocalHeaderOffset : bound;
    int64_t end = static_cast<int64_t>(item.LocalHeaderOffset) + LocalHeaderSize +
                  CStrLength(item.StoredName, NameBufferSize) + item.CompressedSize +
                  (item.Streamed ? DescriptorLeast : 0);
    if (end > next) sound = false;
    item.LocalLimit = static_cast<int32_t>(next);
  }
  free(order);
  return sound ? 0 : Fail(e, StatusDamaged, DirectoryDamaged);
}

// The settings trailer's six bytes, from the tail or read on their own; false when they cannot
// be read whole.
bool TakeTrailer(EngineState& e, const TPackageTail& tail, uint32_t directoryOffset, uint8_t (&trailer)[TrailerSize]) {
  int32_t at = static_cast<int32_t>(directoryOffset - TrailerSize);
  if (InTail(tail, at, TrailerSize)) {
    CopyBytes(trailer, IdleWindow(e) + (at - tail.Start), TrailerSize);
    return true;
  }
  SeekFile(e.Package.PackageHandle, at, FILE_BEGIN);
  return ReadFileBlock(e.Package.PackageHandle, trailer, TrailerSize) == TrailerSize;
}

}  // namespace

int32_t OpenPackage(EngineState& e, const char* path) {
  HANDLE handle = OpenFilePath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  return OpenPackageHandle(e, handle, path);
}

int32_t OpenPackageHandle(EngineState& e, HANDLE handle, const char* path) {
  ClearStatus(e);
  TextAssignZ(e.Package.PackagePath, path);
  e.Package.PackageHandle = handle;
  if (reinterpret_cast<intptr_t>(e.Package.PackageHandle) < 0)
    return Fail(e, StatusCannotOpen, "Can not open file ", e.Package.PackagePath.Chars, " !");

  TPackageTail tail = {0, 0};
  if (!FindEndRecord(e, tail)) return Fail(e, StatusDamaged, PackageDamaged);
  if (e.Package.EndRecordOffset == -1) return Fail(e, StatusDamaged, NotZip);

  // The central directory, at an absolute file position.
  uint32_t directoryOffset = LoadLe32(e.Package.EndRecord + 16);
  uint32_t directorySize = LoadLe32(e.Package.EndRecord + 12);
  int32_t count = EntryCount(e);
  // The count sizes the table, so it is checked before anything is made for it: every
  // record takes 46 bytes at least, and the directory cannot be larger than everything in
  // front of the end record.
  if (directorySize > static_cast<uint32_t>(e.Package.EndRecordOffset) ||
      static_cast<uint32_t>(count) * DirectoryHeaderSize > directorySize)
    return Fail(e, StatusDamaged, DirectoryDamaged);
  // The trailer is taken first, while the tail is still in the window; it is judged after the
  // directory, whose last header unscrambles it.
  uint8_t trailer[TrailerSize];
  bool trailerTaken = TakeTrailer(e, tail, directoryOffset, trailer);
  // The directory from the tail where it starts there (the file position is then at the
  // tail's end, where the reader goes on), else from its own position.
  TDirectoryReader reader = {0, 0};
  int32_t directoryAt = static_cast<int32_t>(directoryOffset);
  if (InTail(tail, directoryAt, 1)) {
    reader.Pos = directoryAt - tail.Start;
    reader.Fill = tail.Length;
    if (!InTail(tail, directoryAt - TrailerSize, TrailerSize))
      SeekFile(e.Package.PackageHandle, tail.Start + tail.Length, FILE_BEGIN);
  } else {
    SeekFile(e.Package.PackageHandle, static_cast<int32_t>(directoryOffset), FILE_BEGIN);
  }
  // Allocation failure is rare enough to share the read-error report.
  if (!AllocateEntryTable(e, count)) return ReadError(e, " !");
  for (int32_t i = 0; i < count; ++i) {
    int32_t result = ReadDirectoryHeader(e, reader, i);
    if (result != 0) return result;
  }

  // The trailer is scrambled with the last header's time word; 0 when there is none.
  uint16_t key = count > 0 ? LoadLe16(e.Package.DirectoryHeader + 12) : 0;
  if (!trailerTaken) return Fail(e, StatusDamaged, PackageDamaged);
  uint16_t marker = static_cast<uint16_t>(LoadLe16(trailer) ^ key);
  uint16_t options = static_cast<uint16_t>(LoadLe16(trailer + 2) ^ key);
  uint16_t launchIndex = static_cast<uint16_t>(LoadLe16(trailer + 4) ^ key);
  if (marker != TrailerMarker) return Fail(e, StatusDamaged, PackageDamaged);
  int32_t regions = CheckLocalRegions(e, directoryOffset);
  if (regions != 0) return regions;
  int32_t names = CheckOneFilePerEntry(e);
  if (names != 0) return names;
  // Settings change only when the whole trailer was read.
  e.Package.PackageSettings.ConfirmLaunch = (options & OptionConfirmLaunch) != 0;
  e.Package.PackageSettings.LaunchIndex = launchIndex;
  return 0;
}

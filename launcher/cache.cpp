// The package cache: the folder's name (title and content id), the record of the files that
// the first run wrote, the cheap check of later runs and the repair of what changed, the
// first run's staging folder and its rename into place, and the tidying of older folders.
// The question, the extraction's progress window and the start belong to launch.cpp.
//
// Layout: <root>\Quillbox\<title>\<id>\ holds the package's files and the marker (see
// private_folder.h), whose content is the record: "QBC1", the entry count, the id, then per
// entry in directory order its size and the write time (UTC) that the file had when a
// launcher had just written and verified it. A first run unpacks into <title>\QVCxxxx.tmp\,
// which only becomes <id> by a rename once every entry is verified and recorded, so <id> is
// always complete; a run that dies leaves only the staging folder, whose marker then nobody
// holds, and the next run of any version of the title removes it.
//
// Trust: a later run starts nothing that is not a plain file with the size of its entry and
// the write time this launcher recorded for it; anything else is unpacked again first, or,
// where a reparse point stands on an entry's way, the folder goes (never through the link)
// and is unpacked anew.
#include "launcher/cache.h"

#include <stdlib.h>

#include "launcher/private_folder.h"
#include "sfxeng/engine.h"
#include "sfxeng/extract.h"
#include "sys/file_utils.h"

namespace {

constexpr uint32_t RecordMagic = 0x31434251u;  // "QBC1" in file order
// The size recorded for an entry that the launcher does not unpack (an encrypted one, which
// it has no password for): such an entry's file is never checked and never started.
constexpr uint32_t NotUnpacked = 0xFFFFFFFFu;
constexpr int32_t TitleLimit = 64;

// The record in the machine's own byte order: only this machine's launchers read it, and
// one that is not this package's (another id or count, a short or long file) is no record.
struct TRecordHeader {
  uint32_t Magic;
  uint32_t Count;
  uint64_t Id;
};
struct TRecordEntry {
  uint32_t Size;  // NotUnpacked for an entry without a file
  FILETIME Written;
};
static_assert(sizeof(TRecordHeader) == 16 && sizeof(TRecordEntry) == 12, "the record's layout");

enum TCheck { CheckClean, CheckChanged, CheckBroken };

// Not inlined: one copy of the 64-bit multiply serves every caller.
[[gnu::noinline]] uint64_t HashBytes(uint64_t hash, const void* bytes, int32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (int32_t i = 0; i < count; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;  // FNV-1a, 64 bits
  return hash;
}

bool IsFileEntry(const EngineState& e, int32_t index) { return EntryFileName(e, index)[0] != 0; }

// folder\ + the entry's directory part + its file-name part, as the engine wrote it.
bool EntryPath(const EngineState& e, const char* folder, int32_t index, TText& path) {
  return JoinPath(path, folder, EntryDirectory(e, index)) && TextAppendZ(path, EntryFileName(e, index)) &&
         path.Length < TextCapacity - 1;
}

TRecordHeader& RecordHead(TCacheRun& cache) { return *reinterpret_cast<TRecordHeader*>(cache.Record); }

TRecordEntry& RecordEntry(TCacheRun& cache, int32_t index) {
  return reinterpret_cast<TRecordEntry*>(cache.Record + sizeof(TRecordHeader))[index];
}

bool AllocateRecord(TCacheRun& cache) {
  free(cache.Record);
  cache.RecordSize = static_cast<int32_t>(sizeof(TRecordHeader) + sizeof(TRecordEntry) * EntryCount(*cache.Engine));
  cache.Record = static_cast<uint8_t*>(malloc(static_cast<size_t>(cache.RecordSize)));
  return cache.Record != nullptr;
}

// The whole record from the held marker; false when it is not this package's.
bool ReadRecord(TCacheRun& cache) {
  if (!AllocateRecord(cache) || SeekFile(cache.Marker, 0, FILE_BEGIN) != 0) return false;
  uint8_t beyond = 0;
  if (ReadFileBlock(cache.Marker, cache.Record, cache.RecordSize) != cache.RecordSize ||
      ReadFileBlock(cache.Marker, &beyond, 1) != 0) {
    return false;
  }
  const TRecordHeader& head = RecordHead(cache);
  return head.Magic == RecordMagic && head.Count == static_cast<uint32_t>(EntryCount(*cache.Engine)) && head.Id == cache.Id;
}

bool WriteRecord(TCacheRun& cache) {
  TRecordHeader& head = RecordHead(cache);
  head.Magic = RecordMagic;
  head.Count = static_cast<uint32_t>(EntryCount(*cache.Engine));
  head.Id = cache.Id;
  return SeekFile(cache.Marker, 0, FILE_BEGIN) == 0 &&
         WriteFileBlock(cache.Marker, cache.Record, cache.RecordSize) == cache.RecordSize;
}

// What the system says of path itself (a link is not followed in the last part).
bool ReadAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA& data) { return ReadPathAttributes(path, data); }

enum TFound { FoundNothing, FoundFile, FoundOther };

// What lies at the entry's place in folder: a plain file (data describes it), nothing, or
// something the entry's file must never be (a folder, a link, a path too long to name).
TFound FindEntryFile(const EngineState& e, const char* folder, int32_t index, WIN32_FILE_ATTRIBUTE_DATA& data) {
  TText path;
  if (!EntryPath(e, folder, index, path)) return FoundOther;
  if (!ReadAttributes(path.Chars, data)) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FoundNothing : FoundOther;
  }
  return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ? FoundOther
                                                                                                   : FoundFile;
}

// Records the entry's file as the extraction left it: false when it is not a plain file of
// the entry's size (an encrypted entry may be missing: it is recorded as not unpacked).
bool RecordFile(TCacheRun& cache, const char* folder, int32_t index) {
  TRecordEntry& at = RecordEntry(cache, index);
  WIN32_FILE_ATTRIBUTE_DATA data;
  TFound found = FindEntryFile(*cache.Engine, folder, index, data);
  if (found == FoundNothing && cache.Engine->Package.EntryTable.Items[index].Encrypted) {
    at.Size = NotUnpacked;
    return true;
  }
  if (found != FoundFile || data.nFileSizeHigh != 0 || data.nFileSizeLow != cache.Engine->Package.EntryTable.Items[index].UncompressedSize)
    return false;
  at.Size = data.nFileSizeLow;
  at.Written = data.ftLastWriteTime;
  return true;
}

// The folders on the way to each entry, each checked once while the entries of one folder
// follow each other: a reparse point (or a file) where a folder should be makes the cache
// broken, since the files below it would lie elsewhere. A missing folder only means missing
// files. checked holds the directory part checked last.
bool FoldersHold(const char* folder, const char* directory, TText& checked) {
  int32_t common = 0;
  while (common < checked.Length && directory[common] == checked.Chars[common]) ++common;
  while (common > 0 && checked.Chars[common - 1] != '\\') --common;  // back to a whole component
  TText path;
  for (int32_t i = common; directory[i] != 0; ++i) {
    if (directory[i] != '\\') continue;
    if (!JoinPath(path, folder, "") || !TextAppend(path, directory, i) || path.Length >= TextCapacity - 1) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!ReadAttributes(path.Chars, data)) break;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return false;
    }
  }
  TextAssignZ(checked, directory);
  return true;
}

// The cheap check of every entry against the record: changed[i] is 1 for a file entry whose
// file is missing or differs in size or write time. CheckBroken for a reparse point or a
// folder on an entry's way or in its place, or a launch entry that was never unpacked.
TCheck CheckFiles(TCacheRun& cache, uint8_t* changed) {
  TCheck result = CheckClean;
  TText checked;
  TextClear(checked);
  for (int32_t i = 0; i < EntryCount(*cache.Engine); ++i) {
    changed[i] = 0;
    if (!FoldersHold(cache.Folder.Chars, EntryDirectory(*cache.Engine, i), checked)) return CheckBroken;
    if (!IsFileEntry(*cache.Engine, i)) continue;
    const TRecordEntry& at = RecordEntry(cache, i);
    if (at.Size == NotUnpacked) {
      if (i == cache.Engine->Package.PackageSettings.LaunchIndex) return CheckBroken;
      continue;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    TFound found = FindEntryFile(*cache.Engine, cache.Folder.Chars, i, data);
    if (found == FoundOther) return CheckBroken;
    bool same = found == FoundFile && data.nFileSizeHigh == 0 && data.nFileSizeLow == at.Size &&
                at.Size == cache.Engine->Package.EntryTable.Items[i].UncompressedSize &&
                data.ftLastWriteTime.dwLowDateTime == at.Written.dwLowDateTime &&
                data.ftLastWriteTime.dwHighDateTime == at.Written.dwHighDateTime;
    if (!same) {
      changed[i] = 1;
      result = CheckChanged;
    }
  }
  return result;
}

// Deletes the changed files and unpacks them again (every other existing file is kept as
// it is), then records their new times. False when a file cannot be replaced (another run
// of the program holds it) or an entry fails.
bool RepairFiles(TCacheRun& cache, const uint8_t* changed) {
  TText path;
  for (int32_t i = 0; i < EntryCount(*cache.Engine); ++i) {
    if (changed[i] == 0 || !EntryPath(*cache.Engine, cache.Folder.Chars, i, path)) continue;
    SetPathAttributes(path.Chars, FILE_ATTRIBUTE_NORMAL);
    DeleteFilePath(path.Chars);
    if (IsFile(path.Chars)) return false;
  }
  TText target;
  if (!JoinPath(target, cache.Folder.Chars, "")) return false;
  if (ExtractEntries(*cache.Engine, target.Chars, "", false, false, true, false, nullptr) != StatusOk ||
      cache.Engine->Run.EntriesDamaged != 0) {
    return false;
  }
  for (int32_t i = 0; i < EntryCount(*cache.Engine); ++i) {
    if (changed[i] != 0 && !RecordFile(cache, cache.Folder.Chars, i)) return false;
  }
  return WriteRecord(cache);
}

// Checks Folder, whose marker is held and record read, and repairs what changed.
TCacheState CheckAndRepair(TCacheRun& cache, TCheck& check) {
  uint8_t* changed = static_cast<uint8_t*>(malloc(static_cast<size_t>(EntryCount(*cache.Engine)) + 1));
  if (changed == nullptr) return CacheOff;
  check = CheckFiles(cache, changed);
  if (check == CheckChanged && RepairFiles(cache, changed)) check = CheckFiles(cache, changed);
  free(changed);
  return check == CheckClean ? CacheReady : CacheOff;
}

// A staging folder beside Folder, its marker held.
TCacheState BeginFirstRun(TCacheRun& cache) {
  if (!MakeUniqueFolder(cache.TitleFolder.Chars, "QVC", cache.Staging, TextCapacity)) return CacheOff;
  cache.Marker = CreateMarker(cache.Staging);
  if (cache.Marker == INVALID_HANDLE_VALUE) {
    RemoveDirectoryTree(cache.Staging);
    cache.Staging[0] = 0;
    return CacheOff;
  }
  return CacheUnpack;
}

// Uses the folder at Folder. mayRebuild: a folder that cannot be trusted is removed and a
// first run begins; otherwise it only turns the cache off.
TCacheState UseFolder(TCacheRun& cache, bool mayRebuild) {
  cache.Marker = OpenMarker(cache.Folder.Chars);
  if (cache.Marker == INVALID_HANDLE_VALUE) {
    // Held unshared: a run is removing it. Missing: it is not a folder this launcher made
    // whole (or its removal is ending), so it goes, never through a link.
    if (GetLastError() != ERROR_FILE_NOT_FOUND || !mayRebuild) return CacheOff;
    RemoveDirectoryTree(cache.Folder.Chars);
    return IsDirectory(cache.Folder.Chars) ? CacheOff : BeginFirstRun(cache);
  }
  TCheck check = CheckBroken;
  if (ReadRecord(cache)) {
    TCacheState state = CheckAndRepair(cache, check);
    if (state == CacheReady) return state;
  }
  CloseCache(cache);
  if (check == CheckChanged || !mayRebuild) return CacheOff;
  return RemoveAbandonedFolder(cache.Folder.Chars) ? BeginFirstRun(cache) : CacheOff;
}

// Makes folder unless it is there; false when it cannot be made or is not a plain folder.
bool HoldFolder(const char* folder) {
  MakeDirectoryPath(folder);
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ReadAttributes(folder, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}


}  // namespace

uint64_t PackageContentId(const EngineState& e) {
  uint32_t count = static_cast<uint32_t>(EntryCount(e));
  uint64_t hash = HashBytes(0xCBF29CE484222325ull ^ RecordMagic, &count, 4);
  for (int32_t i = 0; i < EntryCount(e); ++i) {
    const TZFItem& item = e.Package.EntryTable.Items[i];
    hash = HashBytes(hash, item.FullName, CStrLength(item.FullName, TextCapacity) + 1);
    uint32_t fields[6] = {item.CompressedSize, item.UncompressedSize, item.Crc32, item.ExternalAttributes,
                          static_cast<uint32_t>(item.DosDate) << 16 | item.DosTime, item.Encrypted};
    hash = HashBytes(hash, fields, sizeof fields);
  }
  return hash;
}

void TitleFolderName(const char* title, const char* fallback, TText& name) {
  TextClear(name);
  const char* p = title;
  while (*p == ' ') ++p;
  for (; *p != 0 && name.Length < TitleLimit; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    bool refused = c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
                   c == '?' || c == '*';
    char kept = refused ? '_' : *p;
    TextAppend(name, &kept, 1);
  }
  // Cut at the limit: never inside a UTF-8 character (its continuation bytes are 10xxxxxx).
  if (*p != 0) {
    while (name.Length > 0 && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) {
      --p;
      --name.Length;
    }
  }
  while (name.Length > 0 && (name.Chars[name.Length - 1] == '.' || name.Chars[name.Length - 1] == ' ')) --name.Length;
  name.Chars[name.Length] = 0;
  if (name.Length == 0 || !OutputNameIsSafe(name.Chars)) TextAssignZ(name, fallback);
}

TCacheState OpenCache(TCacheRun& cache, EngineState& engine, const char* root, const char* title) {
  FillBytes(&cache, 0, sizeof cache);
  cache.Marker = INVALID_HANDLE_VALUE;
  cache.Engine = &engine;
  if (PackageHasMarkerName(engine)) return CacheOff;
  cache.Id = PackageContentId(engine);
  static const char Digits[] = "0123456789ABCDEF";
  for (int32_t i = 0; i < 16; ++i) cache.IdName[i] = Digits[(cache.Id >> (60 - 4 * i)) & 0xF];
  cache.IdName[16] = 0;

  // <root>\Quillbox, then <root>\Quillbox\<title>, then <title>\<id>.
  if (!JoinPath(cache.Folder, root, "Quillbox") || !HoldFolder(cache.Folder.Chars) ||
      !JoinPath(cache.TitleFolder, cache.Folder.Chars, title) || !HoldFolder(cache.TitleFolder.Chars) ||
      !JoinPath(cache.Folder, cache.TitleFolder.Chars, cache.IdName)) {
    return CacheOff;
  }
  // Folders of interrupted first runs and of older versions, that nobody uses any more.
  RemoveAbandonedFolders(cache.TitleFolder.Chars, "*", cache.IdName);

  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!ReadAttributes(cache.Folder.Chars, data)) return BeginFirstRun(cache);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return CacheOff;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return UseFolder(cache, true);
  // A link to a folder: the link goes, never what it leads to.
  return RemoveDirectoryPath(cache.Folder.Chars) ? BeginFirstRun(cache) : CacheOff;
}

TCacheState CommitCache(TCacheRun& cache) {
  bool recorded = AllocateRecord(cache);
  for (int32_t i = 0; recorded && i < EntryCount(*cache.Engine); ++i) {
    if (IsFileEntry(*cache.Engine, i)) recorded = RecordFile(cache, cache.Staging, i);
  }
  if (recorded) {
    uint32_t launch = RecordEntry(cache, cache.Engine->Package.PackageSettings.LaunchIndex).Size;
    recorded = IsFileEntry(*cache.Engine, cache.Engine->Package.PackageSettings.LaunchIndex) && launch != NotUnpacked && WriteRecord(cache);
  }
  // A folder with an open file in it cannot be renamed on Windows.
  CloseHandle(cache.Marker);
  cache.Marker = INVALID_HANDLE_VALUE;
  if (!recorded) {
    DiscardStaging(cache);
    return CacheOff;
  }
  if (MovePath(cache.Staging, cache.Folder.Chars)) {
    cache.Staging[0] = 0;
  } else {
    // Another run was first (or the rename failed): its folder, if it is whole, serves.
    DiscardStaging(cache);
    if (!IsDirectory(cache.Folder.Chars)) return CacheOff;
  }
  // Checked again: between the record and the rename the staging folder was unheld.
  return UseFolder(cache, false);
}

void DiscardStaging(TCacheRun& cache) {
  if (cache.Marker != INVALID_HANDLE_VALUE) CloseHandle(cache.Marker);
  cache.Marker = INVALID_HANDLE_VALUE;
  if (cache.Staging[0] != 0) RemoveDirectoryTree(cache.Staging);
  cache.Staging[0] = 0;
}

void CloseCache(TCacheRun& cache) {
  if (cache.Marker != INVALID_HANDLE_VALUE) CloseHandle(cache.Marker);
  cache.Marker = INVALID_HANDLE_VALUE;
  free(cache.Record);
  cache.Record = nullptr;
}

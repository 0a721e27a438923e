// Fuzz target for the paths that meet files already there: keep existing files, and replace
// them only with newer entries. The input is a control block followed by a package. Before
// extracting, the target folder gets a file (or a folder) at the path of each of the first
// entries, with a time chosen by the control block relative to the entry's own; then the
// package is extracted with OverwriteExisting false, or with OnlyIfNewer, in one run (the
// launcher's way) or one entry per run (the tool's way). Checked: a file the options keep is
// left as it was; a replaced file holds exactly its entry's data, and only when the entry was
// verified; a failed entry leaves either the old file or none; nothing outside the target.
//
// Control block (ControlSize bytes):
//   byte 0   bit 0: 0 keep existing files, 1 replace only with newer entries (OverwriteExisting
//                   and OnlyIfNewer); bit 1: folder names; bit 2: OnlyIfNewer also when
//                   keeping (the engine must ignore it); bit 3: one entry per run
//   byte 1   bit i: a folder instead of a file in entry i's place
//   then     per entry 0..MaxPrepared-1, a little-endian int16: the prepared item's time in
//            2-second steps after the entry's time (negative: older); NoFile: nothing there
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/sandbox.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/entry.h"
#include "sfxeng/extract.h"
#include "sys/file_utils.h"
#include "sys/text.h"

using namespace qbfuzz;

namespace {

constexpr size_t MaxPrepared = 6;
constexpr size_t ControlSize = 2 + 2 * MaxPrepared;
constexpr int16_t NoFile = 0x7FFF;
constexpr char Password[] = "fuzz";
constexpr uint64_t TicksPerSecond = 10000000;
constexpr int64_t UnixEpochInFileTime = 11644473600;  // seconds from 1601 to 1970
// Larger entries are not decoded here: their data is neither known nor impossible.
constexpr int32_t MaxCheckedSize = 8 << 20;
// A time for entries whose DOS date and time do not convert: 2020-01-01 12:00:00.
constexpr uint16_t FallbackDate = 0x5021;
constexpr uint16_t FallbackTime = 0x6000;

uint16_t HalfAt(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t WordAt(const std::string& b, size_t at) {
  return static_cast<uint32_t>(HalfAt(b, at)) | static_cast<uint32_t>(HalfAt(b, at + 2)) << 16;
}

// The fields of an entry's local header that decide what the engine writes, as the harness
// reads them from the package bytes.
struct TLocal {
  bool Valid = false;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  int32_t UncompressedSize = 0;
  bool Streamed = false;  // flag bit 3 with zero sizes and CRC: the directory's sizes hold
  std::string Name;
  size_t DataOffset = 0;
};

TLocal ReadLocal(const std::string& package, int32_t offset) {
  TLocal h;
  if (offset < 0 || static_cast<size_t>(offset) + 30 > package.size()) return h;
  size_t at = static_cast<size_t>(offset);
  if (WordAt(package, at) != 0x04034B50u) return h;
  h.Flags = HalfAt(package, at + 6);
  h.Method = HalfAt(package, at + 8);
  h.DosTime = HalfAt(package, at + 10);
  h.DosDate = HalfAt(package, at + 12);
  h.UncompressedSize = static_cast<int32_t>(WordAt(package, at + 22));
  // Behind flag bit 3 the engine takes the compressed size from the directory always, and the
  // size and CRC too when the local ones are zero (a streaming writer's entry).
  h.Streamed = (h.Flags & 8) != 0 && WordAt(package, at + 14) == 0 && h.UncompressedSize == 0;
  size_t nameLength = HalfAt(package, at + 26);
  size_t extraLength = HalfAt(package, at + 28);
  if (nameLength >= NameBufferSize || at + 30 + nameLength > package.size()) return h;
  h.Name.assign(package, at + 30, nameLength);
  if (h.Name.find('\0') != std::string::npos) return h;
  h.DataOffset = at + 30 + nameLength + extraLength + ((h.Flags & 1) ? 12 : 0);
  h.Valid = true;
  return h;
}

// The path below the target that the engine makes of an entry's name (its split in the
// stored letter case), with backslashes; "" for a directory entry.
std::string RelativePath(const std::string& name, bool folderNames) {
  TText directory, file, extension;
  SplitStoredName(name.c_str(), directory, file, extension);
  if (file.Length == 0) return "";
  return (folderNames ? std::string(directory.Chars, directory.Length) : std::string()) +
         std::string(file.Chars, file.Length);
}

bool IsDeviceName(std::string base) {
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : devices)
    if (base == d) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Paths the harness prepares: plain printable components that every platform accepts, so
// that the engine has no reason of its own to refuse them.
bool PlainPath(const std::string& rel) {
  if (rel.empty() || rel.size() > 200) return false;
  size_t start = 0;
  for (;;) {
    size_t end = rel.find('\\', start);
    std::string part = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part.size() > 64 || part == "." || part == ".." || part.back() == '.' ||
        part.back() == ' ' || IsDeviceName(part))
      return false;
    for (char c : part)
      if (c < 0x20 || c > 0x7E || strchr("/:*?\"<>|", c) != nullptr) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

enum TDataKind { DataUnknown, DataImpossible, DataKnown };

// What a verified extraction of the entry must produce, from the package bytes: the stored
// bytes, or zlib's decoding of the stream, of exactly the declared size.
TDataKind EntryData(const std::string& package, const TLocal& h, std::string& data) {
  if ((h.Flags & 1) != 0 || h.UncompressedSize < 0 || h.UncompressedSize > MaxCheckedSize) return DataUnknown;
  size_t size = static_cast<size_t>(h.UncompressedSize);
  if (h.DataOffset > package.size()) return DataImpossible;
  if (h.Method == 0) {
    if (package.size() - h.DataOffset < size) return DataImpossible;
    data.assign(package, h.DataOffset, size);
    return DataKnown;
  }
  if (h.Method != 8) return DataUnknown;
  data.assign(size + 1, '\0');  // one byte more shows a stream longer than declared
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return DataUnknown;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(package.data() + h.DataOffset));
  zs.avail_in = static_cast<uInt>(package.size() - h.DataOffset);
  zs.next_out = reinterpret_cast<Bytef*>(data.data());
  zs.avail_out = static_cast<uInt>(data.size());
  int rc = inflate(&zs, Z_FINISH);
  size_t produced = zs.total_out;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || produced != size) return DataImpossible;
  data.resize(size);
  return DataKnown;
}

uint64_t Ticks(const FILETIME& t) { return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime; }
FILETIME FromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

enum TExpect { ExpectKept, ExpectReplaced, ExpectEither };

struct TPrepared {
  int32_t Entry;
  bool Folder;
  fs::path Path;
  std::string Content;
  struct timespec Mtime;
  TExpect Expect;
  bool Encrypted;
  TDataKind DataKind;
  std::string Data;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Unchanged(const TPrepared& p) {
  struct stat st;
  if (lstat(p.Path.c_str(), &st) != 0) return false;
  if (p.Folder) return S_ISDIR(st.st_mode);
  return S_ISREG(st.st_mode) && st.st_mtim.tv_sec == p.Mtime.tv_sec && st.st_mtim.tv_nsec == p.Mtime.tv_nsec &&
         ReadWhole(p.Path) == p.Content;
}

bool Absent(const TPrepared& p) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(p.Path, ec));
}

// Makes the file or folder with its time; false when the path cannot be made (a file of an
// earlier entry stands where this one needs a folder).
bool Prepare(TPrepared& p, const TLocal& h, int16_t steps) {
  std::error_code ec;
  fs::create_directories(p.Path.parent_path(), ec);
  if (ec) return false;
  if (p.Folder) {
    if (!fs::create_directory(p.Path, ec)) return false;
  } else {
    p.Content = "kept by the fuzz target for entry " + std::to_string(p.Entry) + "\n";
    std::ofstream out(p.Path, std::ios::binary | std::ios::trunc);
    out << p.Content;
    out.close();
    if (!out) return false;
  }
  FILETIME entryLocal;
  if (!DosDateTimeToFileTime(h.DosDate, h.DosTime, &entryLocal))
    DosDateTimeToFileTime(FallbackDate, FallbackTime, &entryLocal);
  FILETIME local = FromTicks(Ticks(entryLocal) + static_cast<uint64_t>(static_cast<int64_t>(steps) * 2 *
                                                                       static_cast<int64_t>(TicksPerSecond)));
  FILETIME utc;
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(static_cast<int64_t>(Ticks(utc) / TicksPerSecond) - UnixEpochInFileTime);
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, p.Path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return false;
  struct stat st;
  if (lstat(p.Path.c_str(), &st) != 0) return false;
  p.Mtime = st.st_mtim;
  return true;
}

// Replace only if the entry is newer than the file as the file system reports it, compared at
// the 2-second resolution of DOS times. An entry time that does not convert decides nothing.
TExpect NewerExpectation(const TPrepared& p, const TLocal& h) {
  FILETIME entryLocal;
  if (!DosDateTimeToFileTime(h.DosDate, h.DosTime, &entryLocal)) return ExpectEither;
  FILETIME utc = FromTicks((static_cast<uint64_t>(p.Mtime.tv_sec + UnixEpochInFileTime)) * TicksPerSecond);
  FILETIME fileLocal;
  if (!FileTimeToLocalFileTime(&utc, &fileLocal)) return ExpectEither;
  uint64_t fileTicks = Ticks(fileLocal) / (2 * TicksPerSecond) * (2 * TicksPerSecond);
  return Ticks(entryLocal) > fileTicks ? ExpectReplaced : ExpectKept;
}

struct TVerdict {
  bool Known;  // one entry per run: the run's results are this entry's
  bool Reached;
  EngineStatus Status;
  TSkipReason Skip;
};

void CheckItem(const TPrepared& p, const TVerdict& v) {
  SetContext("entry " + std::to_string(p.Entry) + ", " + p.Path.filename().string());
  if (!v.Reached || p.Expect == ExpectKept) {
    Check(Unchanged(p), p.Expect == ExpectKept ? "a file that the options keep was changed"
                                               : "a file was changed before its entry was reached");
    if (v.Known && v.Reached && !p.Folder) {
      Check(v.Status != StatusCannotCreate, "an existing file that the options keep failed the run");
      if (v.Status == StatusOk)
        Check(v.Skip == SkipExisting || v.Skip == SkipPassword, "a kept file not counted as kept");
    }
    return;
  }
  if (p.Folder) {
    // A folder is never replaced: it stays, and the entry fails or is kept back.
    Check(Unchanged(p), "a folder in an entry's place was replaced");
    return;
  }
  bool verified = v.Status == StatusOk && v.Skip == SkipNone;
  if (Unchanged(p)) {
    if (p.Expect == ExpectEither) return;
    if (v.Known) {
      Check(v.Skip != SkipExisting, "a file older than its entry was kept");
      Check(!verified, "a file older than its verified entry was kept");
    } else {
      Check(p.Encrypted, "a file older than its entry was kept, in a run that succeeded");
    }
    return;
  }
  if (Absent(p)) {
    Check(!(v.Known && verified), "a verified entry left no file");
    return;
  }
  if (v.Known) Check(verified, "an entry that failed left a changed file behind");
  Check(p.DataKind != DataImpossible,
        "a file was replaced by an entry whose data does not decode to its declared size");
  if (p.DataKind == DataKnown) Check(ReadWhole(p.Path) == p.Data, "a replaced file does not hold its entry's data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    EngineStartup(Engine);
    started = true;
  }
  if (size < ControlSize) return 0;
  const Paths& paths = ScratchPaths();
  const uint8_t flags = data[0];
  const bool newerMode = (flags & 1) != 0;
  const bool folderNames = (flags & 2) != 0;
  const bool onlyIfNewer = newerMode || (flags & 4) != 0;
  const bool perEntry = (flags & 8) != 0;
  std::string package(reinterpret_cast<const char*>(data) + ControlSize, size - ControlSize);
  if (!WritePackage(package.data(), package.size())) return 0;
  ClearTarget();

  int32_t opened = OpenPackage(Engine, paths.Package.c_str());
  Check(opened == 0 || opened == 11, "OpenPackage returned neither 0 nor 11");
  if (opened == 11) {
    CheckFailedOpen();
    return 0;
  }
  CheckTable();

  // Every path some entry names (local or central name), with how many entries name it: only
  // a path that one entry alone names gets a prepared file, so that its fate is that entry's.
  const int32_t count = EntryCount(Engine);
  std::vector<TLocal> locals(static_cast<size_t>(count));
  std::map<std::string, int> named;
  for (int32_t i = 0; i < count; ++i) {
    const TZFItem& item = Engine.Package.EntryTable.Items[i];
    TLocal& h = locals[static_cast<size_t>(i)];
    h = ReadLocal(package, item.LocalHeaderOffset);
    // A streaming writer's entry declares its size in the central directory only.
    if (h.Streamed) h.UncompressedSize = static_cast<int32_t>(item.UncompressedSize);
    std::string central = RelativePath(item.FullName, folderNames);
    // The engine writes the directory's name, decoded to UTF-8, where the local name is the
    // stored one; any other local name ends the run, and names a path only for the count.
    std::string local = !h.Valid ? "" : h.Name == item.StoredName ? central : RelativePath(h.Name, folderNames);
    if (!central.empty()) named[central] += 1;
    if (!local.empty() && local != central) named[local] += 1;
  }
  std::vector<TPrepared> prepared;
  for (int32_t i = 0; i < count && static_cast<size_t>(i) < MaxPrepared; ++i) {
    const TLocal& h = locals[static_cast<size_t>(i)];
    int16_t steps = static_cast<int16_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
    if (steps == NoFile || !h.Valid) continue;
    const TZFItem& item = Engine.Package.EntryTable.Items[i];
    std::string rel = h.Name == item.StoredName ? RelativePath(item.FullName, folderNames) : RelativePath(h.Name, folderNames);
    if (!PlainPath(rel) || named[rel] != 1) continue;
    TPrepared p{};
    p.Entry = i;
    p.Folder = (data[1] >> i & 1) != 0;
    p.Path = paths.Target;
    size_t start = 0;
    for (size_t end; (end = rel.find('\\', start)) != std::string::npos; start = end + 1)
      p.Path /= rel.substr(start, end - start);
    p.Path /= rel.substr(start);
    if (!Prepare(p, h, steps)) continue;
    p.Expect = newerMode ? NewerExpectation(p, h) : ExpectKept;
    p.Encrypted = (h.Flags & 1) != 0;
    p.DataKind = EntryData(package, h, p.Data);
    prepared.push_back(std::move(p));
  }

  if (perEntry) {
    // The tool's way: one entry per run, stopping at the first failure.
    StoreRunArguments(Engine, paths.EngineTarget.c_str(), Password, newerMode, onlyIfNewer, folderNames, false, nullptr);
    int32_t failed = count;
    std::vector<TVerdict> verdicts(static_cast<size_t>(count), TVerdict{true, false, StatusOk, SkipNone});
    for (int32_t i = 0; i < count; ++i) {
      ExtractRange(Engine, i, i);
      CheckRun(Engine.Report.Status);
      verdicts[static_cast<size_t>(i)] = TVerdict{true, true, Engine.Report.Status, Engine.Run.SkipReason};
      if (Engine.Report.Status != StatusOk) {
        failed = i;
        break;
      }
    }
    (void)failed;
    for (const TPrepared& p : prepared) CheckItem(p, verdicts[static_cast<size_t>(p.Entry)]);
    SetContext("");
  } else {
    // The launcher's way: one run over every entry. Entries beyond EntriesProcessed were
    // never reached; the entries' own verdicts are not known.
    EngineStatus status =
        ExtractEntries(Engine, paths.EngineTarget.c_str(), Password, newerMode, onlyIfNewer, folderNames, false, nullptr);
    CheckRun(status);
    for (const TPrepared& p : prepared) {
      TVerdict v{false, p.Entry <= Engine.Run.EntriesProcessed, status, SkipNone};
      if (status != StatusOk && v.Reached && p.Expect != ExpectKept) continue;  // the failing entry, or before it
      CheckItem(p, v);
    }
    SetContext("");
  }
  Check(SandboxHoldsOnlyTarget(), "an extraction created something outside the target folder");
  if (getenv("QB_FUZZ_VERBOSE") != nullptr) {
    fprintf(stderr, "%d entries, %s, %s; status %d, %d processed, %d skipped; prepared:", count,
            newerMode ? "newer" : "keep", perEntry ? "per entry" : "one run", Engine.Report.Status, Engine.Run.EntriesProcessed,
            Engine.Run.EntriesSkipped);
    for (const TPrepared& p : prepared)
      fprintf(stderr, " %d:%s%s->%s", p.Entry, p.Folder ? "folder," : "",
              p.Expect == ExpectKept ? "keep" : p.Expect == ExpectReplaced ? "replace" : "either",
              Unchanged(p) ? "kept" : Absent(p) ? "gone" : "replaced");
    fprintf(stderr, "\n");
  }
  Check(ClosePackage(Engine) == 0, "ClosePackage returned nonzero");
  Engine.Package.PackageHandle = INVALID_HANDLE_VALUE;
  return 0;
}

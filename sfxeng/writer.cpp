// The entry writer: turns the entry that the run has positioned into a file or a directory
// below TargetDir (or, in a test, into a CRC verdict): output path, overwrite policy, file
// creation, decoding through the stored copier or the inflater, time stamp, CRC check.
#include "sfxeng/zip_format.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "sfxeng/inflate.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"

constexpr int32_t SearchEverything = 0x3F;
// A data descriptor is read at InPos without a refill: signature and CRC take 8 bytes.
static_assert(InMargin >= 8, "the descriptor's CRC lies in the bytes kept behind InLimit");


static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c; }

// The length of the device digit at c (0 when there is none): 0 to 9, and the superscripts
// one, two and three (U+00B9, U+00B2, U+00B3, two bytes in UTF-8), which Windows takes too.
static int32_t DeviceDigitLength(const char* c, int32_t room) {
  uint8_t b = (uint8_t)c[0];
  if (b >= '0' && b <= '9') return 1;
  uint8_t next = room >= 2 ? (uint8_t)c[1] : 0;
  return b == 0xC2 && (next == 0xB9 || next == 0xB2 || next == 0xB3) ? 2 : 0;
}

// The names Windows reserves for devices in every folder, each followed by a blank; '#'
// stands for a device digit.
static const char DeviceNames[] = "CON PRN AUX NUL COM# LPT# CONIN$ CONOUT$ ";

// True for a component that Windows takes for a device, in any letter case and with any
// extension: its name up to the first dot, without the blanks in front of that dot ("nul
// .txt" is a device too), is one of DeviceNames.
static bool IsDeviceName(const char* component, int32_t length) {
  int32_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  for (const char* word = DeviceNames; *word != 0;) {
    int32_t i = 0, w = 0;
    for (; i < base && word[w] != ' '; ++w) {
      int32_t taken = word[w] == '#' ? DeviceDigitLength(component + i, base - i)
                                      : UpperAscii(component[i]) == word[w] ? 1 : 0;
      if (taken == 0) break;
      i += taken;
    }
    if (i == base && word[w] == ' ') return true;
    while (*word++ != ' ') {
    }
  }
  return false;
}

// Characters no Windows file or folder name may hold: the wildcards, the redirections, the
// quote, the colon of drives and streams, and the control characters 1 to 31.
static bool IsForbiddenCharacter(char c) {
  uint8_t b = (uint8_t)c;
  return (b >= 1 && b < 0x20) || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Rejects, by its text, a relative name that would not become a file or folder of that name
// inside the folder it is joined to: an absolute name, a drive or stream (any colon), a
// character that Windows refuses in names (< > " | ? * and the control characters), a
// component of two dots, a device name, and a component that ends in a dot or a blank
// (Windows strips those, so that two names would meet on one file; "." and ".." end in a dot
// too). The rules are Windows's, applied on every system, so that the host tool's verdict is
// the launcher's.
bool OutputNameIsSafe(const char* rel) {
  if (IsSeparator(rel[0])) return false;
  int32_t componentStart = 0;
  for (int32_t i = 0;; ++i) {
    char c = rel[i];
    if (IsForbiddenCharacter(c)) return false;
    if (c == 0 || IsSeparator(c)) {
      const char* component = rel + componentStart;
      int32_t length = i - componentStart;
      if (length > 0 && (component[length - 1] == '.' || component[length - 1] == ' ')) return false;
      if (IsDeviceName(component, length)) return false;
      if (c == 0) return true;
      componentStart = i + 1;
    }
  }
}

static bool ResolvePath(const char* path, char (&resolved)[TextCapacity]) {
  return ResolveFullPath(path, resolved, TextCapacity);
}

// True when TargetDir + rel, resolved, is TargetDir itself or lies below it. The text test
// catches names that the resolution would quietly fold back inside (\x joined to a folder
// resolves below it) and the names Windows treats in its own way; the resolved test catches
// whatever the system makes of the rest (links in the text of the target).
static bool StaysInsideTarget(EngineState& e, const char* rel, const TText& path) {
  if (!OutputNameIsSafe(rel)) return false;
  char target[TextCapacity];
  char full[TextCapacity];
  if (!ResolvePath(e.Run.TargetDir.Chars, target) || !ResolvePath(path.Chars, full)) return false;
  int32_t t = CStrLength(target, TextCapacity);
  while (t > 0 && IsSeparator(target[t - 1])) --t;
  for (int32_t i = 0; i < t; ++i) {
    if (full[i] == target[i]) continue;
    if (IsSeparator(full[i]) && IsSeparator(target[i])) continue;
    return false;
  }
  return full[t] == 0 || IsSeparator(full[t]);
}

// TargetDir + rel into path. A path that fills the text to its last byte may have been cut
// (a cut TargetDir does), so it counts as not fitting.
static bool JoinTargetPath(EngineState& e, const char* rel, TText& path) {
  return TextAssignZ(path, e.Run.TargetDir.Chars) && TextAppendZ(path, rel) &&
         path.Length < TextCapacity - 1;
}

static void RefuseCreation(EngineState& e) {
  SetStatus(e, StatusCannotCreate, "Error creating file ", e.Run.TargetDir.Chars,
            e.Writer.EntryRelPath.Chars, " !");
}

static void KeepExistingFile(EngineState& e) { CountSkip(e, SkipExisting); }

// A directory entry has no data to verify, so one whose sizes say it carries data is not a
// directory the package can vouch for. The exception is the empty deflated stream (a final
// fixed block holding end-of-block alone: 03 00) that some writers store for a directory.
static bool DirectoryCarriesData(EngineState& e) {
  const TLocalHeader& h = e.Run.LocalHeader;
  uint32_t packed = e.Run.CurrentEntry.CompressedSize | h.CompressedSize;
  uint32_t size = e.Run.CurrentEntry.UncompressedSize | (uint32_t)h.UncompressedSize;
  if (packed == 0 && size == 0) return false;
  bool localSizeFits = h.CompressedSize == 2 || (h.CompressedSize == 0 && (h.Flags & ZipFlagDescriptor));
  const uint8_t* data = e.Stream.InBuffer + e.Stream.InPos;
  bool emptyStream = h.Method == 8 && size == 0 && e.Run.CurrentEntry.CompressedSize == 2 && localSizeFits &&
                     e.Stream.InFill - e.Stream.InPos >= 2 && data[0] == 0x03 && data[1] == 0x00;
  return !emptyStream;
}

static void SkipDirectoryWithData(EngineState& e) { CountSkip(e, SkipDirectoryData); }

// The first creation attempt and, when it fails, a second one, after making the entry's folder
// where it is missing. The folder is TargetDir + EntryDirPart also without folder names; it is only
// made when it stays inside TargetDir.
static HANDLE CreateWithFolders(EngineState& e, const TText& path, DWORD disposition) {
  HANDLE handle = CreateOutputFile(path.Chars, disposition);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  TText folder;
  if (!JoinTargetPath(e, e.Writer.EntryDirPart.Chars, folder)) return handle;
  // A folder that exists now may have been made a moment ago by another engine extracting the
  // same package: the file is tried once more either way.
  if (!IsDirectory(folder.Chars) && StaysInsideTarget(e, e.Writer.EntryDirPart.Chars, folder))
    CreateDirectoryTree(folder.Chars);
  return CreateOutputFile(path.Chars, disposition);
}

// Opens the output file as the options say. Returns false when the entry ends here: an
// existing file kept (counted, no status) or a file that cannot be created (status 6).
static bool OpenOutput(EngineState& e, const TText& path) {
  HANDLE handle;
  if (e.Run.ExtractOptions.OverwriteExisting) {
    if (e.Run.ExtractOptions.OnlyIfNewer) {
      TSearchRec rec;
      if (FindFirstMatch(path.Chars, SearchEverything, rec) == 0) {
        // Unsigned: DOS dates run to 2107, and from 2044 on the year's top bit is set, which
        // a signed comparison would take for a stamp older than every other.
        uint32_t entryStamp = (uint32_t)e.Run.LocalHeader.DosDate << 16 | e.Run.LocalHeader.DosTime;
        bool keep = (uint32_t)rec.Stamp >= entryStamp;
        FindCloseMatch(rec);
        if (keep) {
          KeepExistingFile(e);
          return false;
        }
      }
    }
    handle = CreateWithFolders(e, path, CREATE_ALWAYS);
  } else {
    handle = CreateWithFolders(e, path, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE && IsFile(path.Chars)) {
      KeepExistingFile(e);
      return false;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    RefuseCreation(e);
    return false;
  }
  e.Writer.OutputHandle = handle;
  return true;
}

// The stored CRC of an entry whose CRC follows its data. The descriptor's signature is
// optional: without it the CRC is the first word. False when the descriptor does not lie
// in the filled part of the buffer (the data ended with the package).
static bool ReadDescriptorCrc(EngineState& e, uint32_t& crc) {
  AlignInputToByte(e);
  int32_t at = e.Stream.InPos;
  if (at < 0 || at + 4 > e.Stream.InFill) return false;
  if (LoadLe32(e.Stream.InBuffer + at) == ZipDescriptorSignature) {
    at += 4;
    if (at + 4 > e.Stream.InFill) return false;
  }
  crc = LoadLe32(e.Stream.InBuffer + at);
  return true;
}

static void StampAndClose(EngineState& e) {
  // A date the system cannot convert (month 0, as some writers store) keeps the time of
  // creation: the conversion leaves nothing meaningful behind to stamp the file with.
  SetLastWriteDosTime(e.Writer.OutputHandle, e.Run.LocalHeader.DosDate, e.Run.LocalHeader.DosTime);
  CloseFileHandle(e.Writer.OutputHandle);
  e.Writer.OutputHandle = nullptr;
}

void WriteEntry(EngineState& e) {
  CountEntry(e);
  // The directory's UTF-8 name in its own letter case: the local name is the same bytes, and
  // only the directory's says how they are to be read.
  SplitStoredName(e.Run.CurrentEntry.FullName, e.Writer.EntryDirPart, e.Writer.EntryNamePart, e.Writer.EntryExtPart);
  if (e.Run.ExtractOptions.UseFolderNames)
    TextAssignZ(e.Writer.EntryRelPath, e.Writer.EntryDirPart.Chars);
  else
    TextClear(e.Writer.EntryRelPath);
  TextAppendZ(e.Writer.EntryRelPath, e.Writer.EntryNamePart.Chars);
  e.Writer.OutputHandle = nullptr;
  bool directoryEntry = e.Writer.EntryNamePart.Length == 0;

  // The checks that need no file run in a test too, so that a test says what an extraction
  // would do; then nothing is made for an entry that cannot be decoded or verified.
  if (!OutputNameIsSafe(e.Writer.EntryRelPath.Chars)) {
    RefuseCreation(e);
    return;
  }
  if (directoryEntry && DirectoryCarriesData(e)) {
    SkipDirectoryWithData(e);
    return;
  }
  uint16_t method = e.Run.LocalHeader.Method;
  if (!directoryEntry && method != 0 && method != 8) {
    SetStatus(e, StatusUnsupportedMethod, e.Writer.EntryRelPath.Chars, " is compressed with not supported old method!");
    return;
  }
  TText path;
  if (!e.Run.ExtractOptions.TestOnly) {
    if (!JoinTargetPath(e, e.Writer.EntryRelPath.Chars, path) || !StaysInsideTarget(e, e.Writer.EntryRelPath.Chars, path)) {
      RefuseCreation(e);
      return;
    }
    // The text stays inside; a link already there (a folder on the way, the file itself)
    // would still lead the write elsewhere, under every overwrite policy. Such an entry is
    // passed over, as an existing file kept is, and the run goes on.
    if (PathCrossesLink(path.Chars, e.Run.TargetDir.Length)) {
      CountSkip(e, SkipThroughLink);
      return;
    }
    if (directoryEntry) {
      CreateDirectoryTree(path.Chars);
      return;
    }
    if (!OpenOutput(e, path)) return;
  } else if (directoryEntry) {
    return;
  }
  bool created = e.Writer.OutputHandle != nullptr;

  BeginEntryOutput(e);
  bool streamEnded = true;
  if (method == 0)
    CopyStoredEntry(e);
  else
    streamEnded = InflateEntry(e);
  // From here on, whatever status the decoder left: a cut-short file is still closed,
  // stamped and checked, and deleted when its CRC or size does not match.
  FinishEntryOutput(e);
  if (created) StampAndClose(e);
  bool crcKnown = true;
  uint32_t expected = e.Run.LocalHeader.Crc32;
  // A streamed entry's CRC came from the central directory with its sizes.
  if ((e.Run.LocalHeader.Flags & ZipFlagDescriptor) && !e.Run.StreamedEntry) crcKnown = ReadDescriptorCrc(e, expected);
  bool sizeHolds = !e.Stream.OutputOverrun && e.Stream.EntryOutCount == e.Run.LocalHeader.UncompressedSize;
  if (!streamEnded || !crcKnown || e.Stream.Crc != expected || !sizeHolds) {
    // A failed write or decode leaves its status; only an entry that decoded counts as damaged.
    // A stream that did not end properly is damaged even where its bytes happen to match.
    if (e.Report.Status == StatusOk)
      CountSkip(e, !streamEnded ? SkipBadStream : sizeHolds ? SkipCrcMismatch : SkipSizeMismatch);
    else
      CountSkip(e, SkipNone);
    if (created) DeleteFilePath(path.Chars);
  }
}

// `quillbox pack --from`: checks every entry of an existing archive against what the
// launcher can read, reads each name as its writer meant it and stores it in UTF-8 (or the
// --codepage), refuses names Windows could not create and entries that would land on one
// file, and writes the package: the stub, the entries copied byte for byte in their order
// in the archive, the settings trailer, a new central directory and the end record.
// Nothing is recompressed.
#include "tools/quillbox/pack_from.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "sfxeng/engine.h"
#include "sfxeng/zip_format.h"
#include "tools/quillbox/file_kind.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/launch_entry.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/pack_shared.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/stub_identity.h"
#include "tools/quillbox/zip_archive.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxNameBytes = 511;   // a name and its NUL fill the reader's 512-byte buffer
constexpr size_t MaxEntries = 0xFFFF;  // the end record counts entries in 16 bits
constexpr uint32_t MaxUnpackedSize = 0x7FFFFFFFu;  // sizes are signed 32-bit in the reader
constexpr size_t MaxExtraBytes = 0xFFFF;
// The reader looks for the end record in the last 65535 bytes of the package, so the
// record and its comment must fit in them.
constexpr size_t MaxKeptComment = 0xFFFF - ZipEndRecordSize;
constexpr uint16_t UnicodePathTag = 0x7075;
constexpr size_t CopyBlock = 1 << 20;

const char* MethodName(uint16_t method) {
  switch (method) {
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 93: return "Zstandard";
    case 94: return "MP3";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "WinZip AES encryption";
    default: return "unknown";
  }
}

// One entry as it goes into the package.
struct Planned {
  ZipCentralRecord Central;  // as it will be written; LocalOffset is set while writing
  ZipLocalEntry Local;       // as read from the archive
  bool Rewritten = false;    // a new local header goes before the copied data
  bool DropDescriptor = false;  // the new local header carries the CRC and sizes instead
  uint16_t LocalFlags = 0;
  std::string LocalExtra;
  std::string Utf8Name;      // the true name, a leading "./" dropped: --launch and the package
  std::string Shown;         // the name in messages, as the archive gives it
  bool LeftOut = false;      // the entry "./": the folder the package unpacks to
  // Where the copied bytes end: after the descriptor, unless the new header stands for it.
  uint64_t CopyEnd() const { return DropDescriptor ? Local.DataPosition + Local.DataSize : Local.End; }
  uint64_t PackedSize() const {
    return Rewritten ? ZipLocalHeaderSize + Central.Name.size() + LocalExtra.size() + (CopyEnd() - Local.DataPosition)
                     : Local.End - Local.Position;
  }
};

// An entry's name in messages: a name under flag bit 11 is UTF-8 itself.
std::string EntryShown(const ZipCentralRecord& r) {
  return (r.Flags & ZipFlagUtf8) ? ShownName(r.Name) : DisplayName(r.Name, r.Extra);
}

PackError EntryError(const Planned& p, const std::string& why) { return PackError("entry " + p.Shown + ": " + why); }

// The central record and the local header must describe the same entry: the launcher
// lists the one and extracts by the other.
void CheckAgreement(const Planned& p) {
  const ZipCentralRecord& c = p.Central;
  const ZipLocalEntry& l = p.Local;
  auto disagree = [&](const char* field) {
    return EntryError(p, std::string("the central directory does not agree with the local header (") + field + ")");
  };
  if (l.Name != c.Name) throw disagree("name");
  if (l.Method != c.Method) throw disagree("method");
  if ((l.Flags ^ c.Flags) & (ZipFlagEncrypted | ZipFlagDescriptor)) throw disagree("flags");
  // Under bit 3 the descriptor and the central record hold the CRC and sizes; what the local
  // header says then is no promise (zero from most writers, and from zip -P writing to a
  // pipe a compressed size without the encryption header).
  if (l.Flags & ZipFlagDescriptor) return;
  if (l.Crc != c.Crc) throw disagree("CRC");
  if (l.CompressedSize != c.CompressedSize) throw disagree("compressed size");
  if (l.UncompressedSize != c.UncompressedSize) throw disagree("size");
}

// The entry's true name, as its writer meant the bytes (ArchiveNameProblem), with a leading
// "./" dropped (fastjar and bsdtar over "." write them); the entry "./" itself is left out.
void ReadTrueName(Planned& p, int fromCodepage) {
  const ZipCentralRecord& c = p.Central;
  std::string utf8;
  std::string problem =
      ArchiveNameProblem(c.Name, c.Flags | p.Local.Flags, c.MadeBy, c.Extra, p.Local.Extra, fromCodepage, utf8);
  if (!problem.empty()) throw EntryError(p, problem);
  p.Shown = ShownName(utf8);
  size_t dots = 0;
  while (utf8.compare(dots, 2, "./") == 0) dots += 2;
  p.Utf8Name = utf8.substr(dots);
  p.LeftOut = dots > 0 && p.Utf8Name.empty();
}

// Two entries that every reader would write to one file: the same name but for letter case,
// '\' for '/', doubled separators or "./" folders, or the very same name. Sorting by the
// landing key finds them in O(n log n).
void RefuseSharedLandings(const std::vector<Planned>& plan) {
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) keys.emplace_back(LandingKey(plan[i].Utf8Name), i);
  std::sort(keys.begin(), keys.end());
  for (size_t k = 1; k < keys.size(); ++k)
    if (keys[k].first == keys[k - 1].first)
      throw PackError("entries " + plan[keys[k - 1].second].Shown + " and " + plan[keys[k].second].Shown +
                      " land on one file when unpacked");
}

// The true name into the headers: UTF-8 under flag bit 11 where it is not plain ASCII, or
// with --codepage the name in that code page with the Unicode Path field beside it. Headers
// that already say so are kept as they are.
void StoreName(Planned& p, int codepage) {
  ZipCentralRecord& c = p.Central;
  // An encrypted entry must keep its data descriptor, beside which a Unicode Path field
  // misleads Info-ZIP's unzip (StandInForDescriptors): its name goes in UTF-8 under bit 11
  // instead. The launcher never decrypts it, so no machine's code page ever needs it.
  if ((p.Local.Flags & ZipFlagEncrypted) && (p.Local.Flags & ZipFlagDescriptor)) codepage = Utf8Names;
  std::string problem = WindowsNameProblem(p.Utf8Name);
  std::string stored;
  if (problem.empty()) problem = EncodeNameProblem(p.Utf8Name, codepage, stored);
  if (problem.empty() && codepage != Utf8Names) problem = LauncherNameProblem(p.Utf8Name, codepage);
  if (!problem.empty()) throw EntryError(p, problem);
  p.LocalFlags = p.Local.Flags;
  p.LocalExtra = p.Local.Extra;
  auto flagged = [](uint16_t flags) { return (flags & ZipFlagUtf8) != 0; };
  // Plain ASCII reads the same either way: a flag that the archive set on both headers of
  // such a name stays, so that the entry needs no new header for it.
  bool ascii = IsPlainAscii(stored);
  bool flag = codepage == Utf8Names && (!ascii || (flagged(c.Flags) && flagged(p.Local.Flags)));
  bool field = codepage != Utf8Names && !ascii;
  bool flagsRight = flagged(c.Flags) == flag && flagged(p.Local.Flags) == flag;
  bool fieldsRight = field ? UnicodePathName(stored, c.Extra) == p.Utf8Name &&
                                 UnicodePathName(stored, p.Local.Extra) == p.Utf8Name
                           : !HasExtraField(c.Extra, UnicodePathTag) && !HasExtraField(p.Local.Extra, UnicodePathTag);
  if (stored == c.Name && stored == p.Local.Name && flagsRight && fieldsRight) return;
  p.Rewritten = true;
  auto withFlag = [&](uint16_t flags) {
    return static_cast<uint16_t>(flag ? flags | ZipFlagUtf8 : flags & ~ZipFlagUtf8);
  };
  c.Flags = withFlag(c.Flags);
  p.LocalFlags = withFlag(p.LocalFlags);
  // A UTF-8 name from an MS-DOS host would be read as code page 437 by unzip (zip_archive.h):
  // the host becomes NTFS, whose attributes are the same.
  uint8_t host = static_cast<uint8_t>(c.MadeBy >> 8);
  if (flag && !ascii && (host == ZipHostMsDos || host == ZipHostHpfs))
    c.MadeBy = static_cast<uint16_t>(ZipHostNtfs << 8 | (c.MadeBy & 0xFF));
  c.Extra = WithoutExtraField(c.Extra, UnicodePathTag);
  p.LocalExtra = WithoutExtraField(p.LocalExtra, UnicodePathTag);
  if (field) {
    std::string unicodePath = UnicodePathField(stored, p.Utf8Name);
    c.Extra += unicodePath;
    p.LocalExtra += unicodePath;
  }
  c.Name = stored;
}

// Info-ZIP's unzip 6.0 as Debian ships it takes a Unicode Path field for a ZIP64 field: it
// then skips 8 bytes too many behind a data descriptor, and calls the archive a zip bomb.
// The mark lasts into the next entries whose local extra field is empty. So where the
// package holds a Unicode Path field, no entry keeps a descriptor that it can do without: a
// new local header takes the CRC and sizes from the central record (flag bit 3 cleared in
// both), and the data is still copied as it is. An encrypted entry keeps its descriptor,
// since bit 3 also says which byte its encryption header checks; its name therefore goes in
// UTF-8 without the field (StoreName).
void StandInForDescriptors(std::vector<Planned>& plan) {
  bool unicodePaths = std::any_of(plan.begin(), plan.end(), [](const Planned& p) {
    return HasExtraField(p.Central.Extra, UnicodePathTag) || HasExtraField(p.LocalExtra, UnicodePathTag);
  });
  if (!unicodePaths) return;
  for (Planned& p : plan) {
    if (!(p.Local.Flags & ZipFlagDescriptor) || (p.Local.Flags & ZipFlagEncrypted)) continue;
    p.Rewritten = true;
    p.DropDescriptor = true;
    p.LocalFlags &= static_cast<uint16_t>(~ZipFlagDescriptor);
    p.Central.Flags &= static_cast<uint16_t>(~ZipFlagDescriptor);
  }
}

// A new local header: every field as read but the flags, the name and the extra field,
// and the CRC and sizes where it stands in for a descriptor.
std::string RewrittenLocalHeader(const Planned& p) {
  ZipLocalEntry h = p.Local;
  h.Flags = p.LocalFlags;
  if (p.DropDescriptor) {
    h.Crc = p.Central.Crc;
    h.CompressedSize = p.Central.CompressedSize;
    h.UncompressedSize = p.Central.UncompressedSize;
  }
  h.Name = p.Central.Name;
  h.Extra = p.LocalExtra;
  return LocalHeaderBytes(h);
}

// Every entry checked and planned, in the directory's order.
std::vector<Planned> PlanEntries(ZipArchive& archive, int codepage, int fromCodepage) {
  const std::string& path = archive.Path;
  if (archive.MultiDisk)
    throw PackError(path + " is a multi-disk (split or spanned) archive; join it into one file first (zip -s 0)");
  if (archive.Zip64 && archive.Zip64Entries > MaxEntries)
    throw PackError(path + " has more than 65535 entries (" + std::to_string(archive.Zip64Entries) +
                    "), more than the package's end record can count");
  if (archive.Zip64) throw PackError(path + " is a ZIP64 archive, which the launcher's 32-bit reader cannot open");
  if (archive.Entries.size() > MaxEntries)
    throw PackError(path + " has more than 65535 entries (" + std::to_string(archive.Entries.size()) +
                    "), more than the package's end record can count");
  std::vector<Planned> plan;
  for (const ZipCentralRecord& record : archive.Entries) {
    Planned p;
    p.Central = record;
    p.Shown = EntryShown(record);
    if (HasZip64Fields(record))
      throw PackError(path + " is a ZIP64 archive (entry " + p.Shown +
                      " has ZIP64 sizes or offsets), which the launcher's 32-bit reader cannot open");
    if (record.DiskStart != 0) throw EntryError(p, "it starts on another disk of a multi-disk archive");
    if (record.Method != 0 && record.Method != 8)
      throw EntryError(p, "it uses compression method " + std::to_string(record.Method) + " (" + MethodName(record.Method) +
                              "); the launcher decodes only stored (0) and deflated (8) entries");
    if (record.UncompressedSize > MaxUnpackedSize) throw EntryError(p, "it unpacks to 2 GiB or more");
    try {
      p.Local = ReadLocalEntry(archive, record);
    } catch (const ZipError& e) {
      throw EntryError(p, e.what());
    }
    if (HasZip64Fields(p.Local))
      throw PackError(path + " is a ZIP64 archive (the local header of entry " + p.Shown +
                      " has ZIP64 sizes), which the launcher's 32-bit reader cannot open");
    CheckAgreement(p);
    ReadTrueName(p, fromCodepage);
    if (!p.LeftOut) plan.push_back(std::move(p));
  }
  RefuseSharedLandings(plan);
  for (Planned& p : plan) {
    StoreName(p, codepage);
    if (p.Central.Name.size() > MaxNameBytes)
      throw EntryError(p, "its name is " + std::to_string(p.Central.Name.size()) +
                              " bytes long; the launcher takes names of at most 511 bytes");
    if (p.Central.Extra.size() > MaxExtraBytes || p.LocalExtra.size() > MaxExtraBytes)
      throw EntryError(p, "its extra field with the Unicode Path field would pass 65535 bytes");
  }
  StandInForDescriptors(plan);
  return plan;
}

// The entries in their order in the archive's file, with no two sharing bytes.
std::vector<size_t> PhysicalOrder(const std::vector<Planned>& plan) {
  std::vector<size_t> order(plan.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan[a].Local.Position < plan[b].Local.Position; });
  for (size_t k = 1; k < order.size(); ++k) {
    const Planned& before = plan[order[k - 1]];
    const Planned& after = plan[order[k]];
    if (before.Local.End > after.Local.Position)
      throw PackError("entries " + before.Shown + " and " + after.Shown + " overlap in the archive");
  }
  return order;
}

bool IsFolderName(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// --launch is matched against the names as the user knows them, before recoding.
uint16_t FindLaunchIndex(const std::vector<Planned>& plan, const std::string& launch) {
  std::string shown = ShownName(launch);
  if (IsFolderName(launch)) throw PackError("--launch " + shown + " names a folder; it must name a file entry");
  std::string wanted = LaunchKey(launch);
  std::vector<size_t> matches;
  for (size_t i = 0; i < plan.size(); ++i)
    if (!IsFolderName(plan[i].Utf8Name) && LaunchKey(plan[i].Utf8Name) == wanted) matches.push_back(i);
  if (matches.empty()) throw PackError("--launch " + shown + " matches no file entry");
  // An archive, unlike a folder, may hold names that differ only in letter case.
  if (matches.size() > 1) {
    std::string names;
    for (size_t i : matches) names += (names.empty() ? "" : ", ") + plan[i].Shown;
    throw PackError("--launch " + shown + " matches several entries: " + names);
  }
  return static_cast<uint16_t>(matches[0]);
}

// The archive comment is kept unless the reader's backward search could not find the end
// record behind it, or would stop at an end-record signature inside it.
bool KeepComment(const std::string& comment) {
  static const char Signature[] = {'P', 'K', 5, 6};
  return comment.size() <= MaxKeptComment && comment.find(std::string(Signature, 4)) == std::string::npos;
}

uint64_t PackageSize(const std::vector<Planned>& plan, size_t stubSize, size_t commentSize) {
  uint64_t size = stubSize + TrailerSize + ZipEndRecordSize + commentSize;
  for (const Planned& p : plan)
    size += p.PackedSize() + ZipCentralHeaderSize + p.Central.Name.size() + p.Central.Extra.size() + p.Central.Comment.size();
  return size;
}

void WritePackageFrom(std::ostream& out, ZipArchive& archive, std::vector<Planned>& plan, const std::vector<size_t>& order,
                      const std::string& stub, const std::string& comment, bool confirm, uint16_t launchIndex,
                      const std::string& output) {
  uint64_t offset = 0;
  auto put = [&](const std::string& bytes) {
    errno = 0;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw PackError("cannot write " + output + ": " + ErrnoWords(errno));
    offset += bytes.size();
  };
  auto copy = [&](uint64_t from, uint64_t count) {
    while (count > 0) {
      size_t block = count < CopyBlock ? static_cast<size_t>(count) : CopyBlock;
      put(ReadArchiveBytes(archive, from, block));
      from += block;
      count -= block;
    }
  };
  put(stub);
  for (size_t i : order) {
    Planned& p = plan[i];
    p.Central.LocalOffset = static_cast<uint32_t>(offset);
    if (p.Rewritten) {
      put(RewrittenLocalHeader(p));
      copy(p.Local.DataPosition, p.CopyEnd() - p.Local.DataPosition);
    } else {
      copy(p.Local.Position, p.Local.End - p.Local.Position);
    }
  }
  // The trailer's three words are scrambled with the time word of the last central header.
  uint16_t key = plan.empty() ? 0 : plan.back().Central.DosTime;
  std::string trailer;
  AppendLe16(trailer, static_cast<uint16_t>(TrailerMarker ^ key));
  AppendLe16(trailer, static_cast<uint16_t>((confirm ? OptionConfirmLaunch : 0) ^ key));
  AppendLe16(trailer, static_cast<uint16_t>(launchIndex ^ key));
  put(trailer);

  uint64_t directoryOffset = offset;
  std::string directory;
  for (const Planned& p : plan) directory += CentralRecordBytes(p.Central);
  put(directory);

  std::string end;
  AppendLe32(end, ZipEndSignature);
  AppendLe16(end, 0);  // this disk
  AppendLe16(end, 0);  // disk of the central directory
  AppendLe16(end, static_cast<uint16_t>(plan.size()));
  AppendLe16(end, static_cast<uint16_t>(plan.size()));
  AppendLe32(end, static_cast<uint32_t>(directory.size()));
  AppendLe32(end, static_cast<uint32_t>(directoryOffset));
  AppendLe16(end, static_cast<uint16_t>(comment.size()));
  put(end + comment);
  out.flush();
  if (!out) throw PackError("cannot write " + output + ": " + ErrnoWords(errno));
}

// The first entry of the package's test that did not pass, as the entry procedure saw it.
struct TestFailure {
  int32_t Entry = -1;
  TSkipReason Reason = SkipNone;
};

// Encrypted entries are passed over for want of a password, by the launcher too: no failure.
void NoteTestedEntry(void* context, const EngineState& e, int32_t index) {
  TestFailure& failure = *static_cast<TestFailure*>(context);
  if (failure.Entry >= 0) return;
  if (e.Report.Status != StatusOk || (e.Run.SkipReason != SkipNone && e.Run.SkipReason != SkipPassword))
    failure = TestFailure{index, e.Run.SkipReason};
}

const char* DamageWords(TSkipReason reason) {
  switch (reason) {
    case SkipCrcMismatch: return "its data does not match its CRC";
    case SkipSizeMismatch: return "its data does not unpack to its declared size";
    case SkipBadStream: return "its compressed data is damaged";
    case SkipDirectoryData: return "it is a folder entry with data";
    default: return "it does not pass the package test";
  }
}

// The package just written, tested as `quillbox test` tests it: opened by the launcher's
// engine with the names read in the package's code page, the launch entry judged, every
// entry decoded and checked. Copying entries as they are copies their damage too, and a
// package that fails its test would fail the user's launch; such an archive is refused with
// the entry and the reason.
void RequirePackageTests(const fs::path& package, const std::vector<Planned>& plan, int codepage) {
  auto engine = std::make_unique<EngineState>();  // large: on the heap
  EngineState& e = *engine;
  EngineStartup(e);
  struct Finalise {
    EngineState& Engine;
    ~Finalise() { EngineFinalise(Engine); }
  } finalise{e};
  SetNameCodePage(e, static_cast<uint32_t>(codepage));
  if (OpenPackage(e, Utf8Path(package).c_str()) != 0)
    throw PackError(std::string("the package made of the archive does not open: ") + e.Report.Message.Chars);
  struct Close {
    EngineState& Engine;
    ~Close() { ClosePackage(Engine); }
  } close{e};
  std::string reason;
  if (!LaunchEntryIsSound(e, reason)) throw PackError(std::string(LaunchDamagedMessage) + ": " + reason);
  TestFailure failure;
  StoreRunArguments(e, "", "", false, false, true, true);
  SetEntryDoneProc(e, NoteTestedEntry, &failure);
  ExtractRange(e, 0, EntryCount(e) - 1);
  if (failure.Entry < 0 && e.Report.Status == StatusOk) return;
  std::string which =
      failure.Entry >= 0 && static_cast<size_t>(failure.Entry) < plan.size() ? "entry " + plan[failure.Entry].Shown + ": " : "";
  if (e.Report.Status != StatusOk) throw PackError(which + "the launcher could not unpack it: " + e.Report.Message.Chars);
  throw PackError(which + DamageWords(failure.Reason) + "; the launcher could not unpack it");
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

int RunPackFromCommand(const TPackOptions& args) {
  try {
    fs::path archivePath = PathFromUtf8(args.From);
    fs::path output = PathFromUtf8(args.Output);
    if (SameFile(output, archivePath)) throw PackError("the output " + Shown(output) + " is the archive itself");
    // Opening a pipe or a device would wait for a writer, or read for ever.
    // A missing archive is left to the open, which gives the system's reason.
    std::error_code ec;
    std::string target;
    std::string notRegular = NotRegularFileWords(archivePath, Shown(archivePath));
    if (!notRegular.empty() && (fs::exists(archivePath, ec) || IsDanglingLink(archivePath, target)))
      throw PackError("--from " + notRegular);
    ZipArchive archive = OpenZipArchive(archivePath, Shown(archivePath));
    std::vector<std::string> notes;
    std::vector<Planned> plan = PlanEntries(archive, args.Codepage, args.FromCodepage);
    std::vector<size_t> order = PhysicalOrder(plan);
    uint16_t launchIndex = FindLaunchIndex(plan, args.Launch);
    fs::path stubPath = args.Stub.empty() ? DefaultStub() : PathFromUtf8(args.Stub);
    std::string stub = PrepareStub(ReadStub(stubPath), Utf8Path(stubPath), args.Identity);
    std::string comment = archive.End.Comment;
    if (!KeepComment(comment)) {
      notes.push_back("note: the archive comment is dropped: the launcher could not find the package's end behind it");
      comment.clear();
    }
    if (PackageSize(plan, stub.size(), comment.size()) > PackageSizeLimit)
      throw PackError("the package would reach 2 GiB, which the reader's 32-bit offsets cannot address");
    WriteAtomically(
        output,
        [&](std::ostream& out) {
          WritePackageFrom(out, archive, plan, order, stub, comment, args.Confirm, launchIndex, Shown(output));
        },
        [&](const fs::path& written) {
          // Names not in UTF-8 are in --codepage's code page; with UTF-8 names any code page reads the rest.
          RequirePackageTests(written, plan, args.Codepage != 0 ? args.Codepage : ZipDefaultCodepage);
        });
    for (const std::string& note : notes) printf("%s\n", note.c_str());
    // As with pack --encrypt: a password-protected archive for quillbox extract.
    if (plan[launchIndex].Central.Flags & ZipFlagEncrypted)
      fprintf(stderr, "quillbox pack: warning: the launch entry %s is encrypted; the launcher never decrypts (it has\n"
              "  no password), so this package starts nothing when it is run\n", plan[launchIndex].Shown.c_str());
    printf("%s: %s from %s, launches %s\n", Shown(output).c_str(), EntryCountWords(plan.size()).c_str(), archive.Path.c_str(),
           plan[launchIndex].Shown.c_str());
    return 0;
  } catch (...) {
    return ReportPackFailure();
  }
}

// The words for a file that is no package, or for a run that ended on a status. Only the
// engine's status codes are used: its messages are its own and never reach the user.
#include "tools/quillbox/package_problem.h"

#include <filesystem>
#include <system_error>

#include "tools/quillbox/file_kind.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/pe_image.h"
#include "tools/quillbox/zip_archive.h"

namespace fs = std::filesystem;

namespace {

// ": " and the system's reason for the last failed call, or nothing when it gave none.
std::string Reason() {
  std::string words = LastErrorWords();
  return words.empty() ? "" : ": " + words;
}

// What an existing file that is no regular file, or no file at all, is. A regular file (or a
// link to one) takes one look; the rest is asked only of what is not.
std::string NotAFileProblem(const fs::path& path, const std::string& shown) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!ec && fs::is_regular_file(status)) return "";
  std::string target;
  if (IsDanglingLink(path, target))
    return "cannot open " + shown + ": it is a symbolic link to " + ShownName(target) + ", which does not exist";
  if (ec) return "cannot open " + shown + ": " + ErrorWords(ec);
  if (fs::is_directory(status)) return shown + " is a folder, not a package";
  if (!fs::is_regular_file(status)) return shown + " is not a regular file";
  return "";
}

bool AnyZip64Entry(ZipArchive& archive) {
  for (const ZipCentralRecord& r : archive.Entries) {
    if (HasZip64Fields(r)) return true;
    try {
      if (HasZip64Fields(ReadLocalEntry(archive, r))) return true;
    } catch (const ZipError&) {
      // Damage is for the engine's verdict; only ZIP64 is looked for here.
    }
  }
  return false;
}

// The package's trailer in front of the directory, as the launcher looks for it.
bool HasTrailer(ZipArchive& archive) {
  uint64_t directory = archive.End.DirectoryOffset + archive.Shift;
  if (directory < TrailerSize) return false;
  uint16_t key = archive.Entries.empty() ? 0 : archive.Entries.back().DosTime;
  try {
    std::string word = ReadArchiveBytes(archive, directory - TrailerSize, 2);
    uint16_t marker = LoadLe16At(word, 0);
    return (marker ^ key) == TrailerMarker;
  } catch (const ZipError&) {
    return false;
  }
}

// The output that pack --from would be told to write: the archive's name ending in .exe.
std::string SuggestedPackage(const fs::path& archive) {
  fs::path out = archive;
  out.replace_extension(".exe");
  if (out == archive) out.replace_filename(Utf8Path(archive.stem()) + "-package.exe");
  return ShownName(Utf8Path(out));
}

// A Windows program without a ZIP archive behind it: the launcher carries its name in
// its version information, in UTF-16.
std::string ProgramAloneProblem(const fs::path& path, const std::string& shown) {
  FILE* file = nullptr;
#ifdef _WIN32
  file = _wfopen(path.c_str(), L"rb");
#else
  file = fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) return "";
  std::string head(1 << 20, '\0');
  head.resize(fread(head.data(), 1, head.size(), file));
  fclose(file);
  if (head.size() < 64 || head[0] != 'M' || head[1] != 'Z') return "";
  // Entries right behind the program, and no end record: a package that lost its end.
  try {
    PeImage image = ParseGuiProgram(head, shown);
    if (head.compare(image.RawEnd, 4, std::string("PK\3\4", 4)) == 0)
      return shown + " is a damaged package: its end is missing (was the file cut short?)";
  } catch (const ImageError&) {
    // Not a program that pack takes as a stub; what it is still follows.
  }
  static const char Quillbox[] = "Q\0u\0i\0l\0l\0b\0o\0x\0";
  if (head.find(std::string(Quillbox, sizeof Quillbox - 1)) != std::string::npos)
    return shown + " is the launcher alone, with no package behind it";
  return shown + " is a Windows program with no package behind it";
}

// What a file that the engine could not read as a package is; damaged when it is nothing
// else (`damaged` words that).
std::string DamagedProblem(const fs::path& path, const std::string& shown, const std::string& damaged) {
  ZipArchive archive;
  try {
    archive = OpenZipArchive(path, shown);
  } catch (const ZipError& e) {
    std::string program = ProgramAloneProblem(path, shown);
    if (!program.empty()) return program;
    std::string why = e.what();
    // The file could not be read here either: the system's reason, not damage.
    if (why.compare(0, 7, "cannot ") == 0) return why;
    if (why.find("no end-of-central-directory record") != std::string::npos)
      return shown + " is not a package: it holds no ZIP archive";
    return shown + " is damaged: " + (why.compare(0, shown.size() + 2, shown + ": ") == 0 ? why.substr(shown.size() + 2) : why);
  }
  if (archive.Zip64 || AnyZip64Entry(archive))
    return shown + " is a ZIP64 archive, which the launcher's 32-bit reader cannot open";
  if (archive.MultiDisk) return shown + " is one part of a multi-disk (split or spanned) archive, not a package";
  if (!HasTrailer(archive))
    return shown + " is a ZIP archive, not a package: make one with quillbox pack --from " + shown + " -o " +
           SuggestedPackage(path) + " --launch ENTRY";
  return damaged;
}

// An absolute path or a ".." step (a drive is a name with a forbidden ":"): the writer's textual check refuses these.
bool PathLeavesFolder(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  std::string step;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (step == "..") return true;
      step.clear();
    } else {
      step.push_back(name[i]);
    }
  }
  return false;
}

}  // namespace

std::string NotAFileProblem(const std::string& path) { return NotAFileProblem(PathFromUtf8(path), ShownName(path)); }

std::string OpenProblem(const std::string& package, const EngineState& e) {
  EngineStatus status = e.Report.Status;
  fs::path path = PathFromUtf8(package);
  std::string shown = ShownName(package);
  std::string reason = Reason();  // before the file is looked at again
  std::string notAFile = NotAFileProblem(path, shown);
  if (!notAFile.empty()) return notAFile;
  switch (status) {
    case StatusCannotOpen:
      return "cannot open " + shown + reason;
    case StatusReadError:
      // A ZIP64 archive's markers send the 32-bit reader beyond the file's end.
      return DamagedProblem(path, shown, "cannot read " + shown + reason);
    case StatusDamaged: {
      // Entries that would be one file are named by the engine, both of them: that is the
      // one damage whose where the user can act on (repack without one of them).
      static const char OneFile[] = "Two entries would be one file: ";
      if (std::string(e.Report.Message.Chars).rfind(OneFile, 0) == 0)
        return shown + " is a damaged package: " + e.Report.Message.Chars;
      return DamagedProblem(path, shown, shown + " is a damaged package: its directory does not hold together");
    }
    default:
      return "cannot open " + shown + " as a package" + reason;
  }
}

std::string RunProblem(EngineStatus status, const std::string& package, const std::string& entry,
                       const std::string& storedName) {
  // The engine's failing call may lie several calls back, so the system's last error
  // would be a guess here: only what the tool can tell for itself is said.
  std::string where = entry.empty() ? "" : "entry " + entry + ": ";
  switch (status) {
    case StatusDamaged:
      return where + "damaged: its headers or data do not hold together";
    case StatusUnsupportedMethod:
      return where + "compressed with a method the launcher cannot decode";
    case StatusReadError:
      return where + "cannot read " + ShownName(package);
    case StatusWriteError:
      return where + "cannot write its file";
    case StatusCannotCreate: {
      // Judged on the name as stored; entry is its escaped form for the message.
      std::string problem = WindowsNameProblem(storedName);
      if (PathLeavesFolder(storedName)) return where + "its path leads out of the target folder";
      if (!problem.empty()) return where + problem;
      return where + "cannot create its file";
    }
    case StatusProgressFailed:
      return where + "stopped";
    default:
      return where + "failed (status " + std::to_string(status) + ")";
  }
}

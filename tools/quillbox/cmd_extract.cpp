// `quillbox test` and `quillbox extract`: one run of the engine over the whole package, which
// names every entry that did not become a verified file, with its reason, as it goes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "tools/quillbox/command_help.h"
#include "tools/quillbox/command_line.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/package_problem.h"
#include "tools/quillbox/password.h"
#include "tools/quillbox/launch_entry.h"
#include "tools/quillbox/shown_names.h"

namespace {

// What one run reports, gathered by the engine's entry procedure as the run goes. The
// procedures take no context, so this lives here for the time of one command.
struct RunReport {
  const char* PackagePath = "";
  // Loaded when the first entry is to be named: reading the directory again for the names
  // is only worth it when some entry is reported.
  std::optional<TShownNames> Names;
  bool HavePassword = false;
  // The engine's running counts as of the last entry reported. Its byte count is 32 bits
  // and wraps on a package that unpacks to 4 GiB or more; each entry's share (below 2 GiB)
  // is taken as the unsigned difference and added up here.
  int32_t SeenBytes = 0;
  int32_t SeenSkipped = 0;
  int64_t Bytes = 0;
  std::vector<std::string> SkippedLines;
  int32_t FailedEntry = -1;  // the entry that ended the run on a status
  // Entries that became verified files (or folders), existing files kept, other skips.
  int32_t Verified = 0;
  int32_t Kept = 0;
  int32_t Skipped = 0;
};
RunReport Report;

std::string ReportedName(int32_t index) {
  if (!Report.Names) Report.Names = LoadShownNames(Report.PackagePath, EntryCount());
  return ShownName(*Report.Names, index, Engine.EntryTable.Items[index]);
}

// Progress line state; the engine's progress procedure takes no arguments either.
struct ProgressLine {
  bool Shown = false;
  const char* Verb = "";
  int64_t Total = 0;  // uncompressed bytes of the whole package
  std::chrono::steady_clock::time_point LastDrawn{};
};
ProgressLine Progress;

// The bytes done: the entries reported, and what the engine has counted of the current one.
int64_t BytesDone() {
  return Report.Bytes + (uint32_t)((uint32_t)Engine.BytesProcessed - (uint32_t)Report.SeenBytes);
}

void DrawProgress() {
  int64_t done = BytesDone();
  int percent = Progress.Total > 0 ? (int)(done * 100 / Progress.Total) : 100;
  if (percent > 100) percent = 100;
  std::printf("\r%s: %3d%%", Progress.Verb, percent);
  std::fflush(stdout);
  Progress.LastDrawn = std::chrono::steady_clock::now();
}

// The engine's progress procedure: draws and lets the run go on.
bool DrawProgressStep() {
  DrawProgress();
  return true;
}

// After an entry the tool paces the line itself; inside a long entry the engine calls
// DrawProgress from its input refill.
void DrawProgressPaced() {
  if (!Progress.Shown) return;
  if (std::chrono::steady_clock::now() - Progress.LastDrawn >= std::chrono::milliseconds(200))
    DrawProgress();
}

void ClearProgress() {
  if (!Progress.Shown) return;
  std::printf("\r%*s\r", (int)std::strlen(Progress.Verb) + 6, "");
  std::fflush(stdout);
}

struct RunRequest {
  std::string PackagePath;
  std::string TargetDir;  // absolute, with its trailing separator; empty for a test
  bool OverwriteExisting = true;
  bool OnlyIfNewer = false;
  bool UseFolderNames = true;
  bool TestOnly = false;
  TPasswordSource PasswordSource;  // none: encrypted entries are skipped
  const char* Prefix = "quillbox extract: ";  // of every message
};

// Why the entry just handled was skipped, as the engine recorded it. Damaged data of
// an encrypted entry may also come from a wrong password: one in 256 passes the header check.
std::string SkipReasonText(bool havePassword) {
  const char* suspect = (Engine.LocalHeader.Flags & FlagEncrypted) ? " (or a wrong password)" : "";
  switch (Engine.SkipReason) {
    case SkipPassword:
      return havePassword ? "wrong password" : "encrypted";
    case SkipExisting:
      return "existing file kept";
    case SkipCrcMismatch:
      return std::string("CRC mismatch") + suspect;
    case SkipSizeMismatch:
      return std::string("size mismatch") + suspect;
    case SkipDirectoryData:
      return "folder entry with data";
    case SkipBadStream:
      return std::string("damaged compressed data") + suspect;
    case SkipNone:
      break;
  }
  return "not verified";
}

// The engine's entry procedure: takes the entry's share of the counts and names it when it
// was skipped. An entry that ended the run on a status is reported with the engine's
// message once the run is over.
void ReportEntry(int32_t index) {
  Report.Bytes += (uint32_t)((uint32_t)Engine.BytesProcessed - (uint32_t)Report.SeenBytes);
  Report.SeenBytes = Engine.BytesProcessed;
  bool skipped = Engine.EntriesSkipped > Report.SeenSkipped;
  Report.SeenSkipped = Engine.EntriesSkipped;
  if (Engine.Status != StatusOk) {
    Report.FailedEntry = index;
  } else if (skipped) {
    (Engine.SkipReason == SkipExisting ? Report.Kept : Report.Skipped) += 1;
    Report.SkippedLines.push_back("skipped " + ReportedName(index) + ": " + SkipReasonText(Report.HavePassword));
  } else {
    Report.Verified += 1;
  }
  DrawProgressPaced();
}

// "1 entry", "2 entries".
std::string Entries(int64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// The run's last line on stdout: what became verified files of how many entries, what was
// kept and skipped, and the bytes; after a failure only how far the run came before it.
std::string Summary(const char* verb, int32_t count, bool ok) {
  std::string line = std::string(verb) + " " + std::to_string(Report.Verified) + " of " + Entries(count);
  if (!ok) return line + " before the failure";
  if (Report.Kept > 0) line += ", " + std::to_string(Report.Kept) + " kept";
  if (Report.Skipped > 0) line += ", " + std::to_string(Report.Skipped) + " skipped";
  return line + ", " + std::to_string(Report.Bytes) + (Report.Bytes == 1 ? " byte" : " bytes");
}

int RunPackage(RunRequest& request) {
  TPassword password;  // wiped on every way out, with the engine's copy below
  if (request.PasswordSource.Given()) {
    std::string problem;
    if (!LoadPassword(request.PasswordSource, password, problem)) {
      std::fprintf(stderr, "%s%s\n", request.Prefix, problem.c_str());
      return 1;
    }
  }
  std::string notAFile = NotAFileProblem(request.PackagePath);
  if (!notAFile.empty()) {
    std::fprintf(stderr, "%s%s\n", request.Prefix, notAFile.c_str());
    return 1;
  }
  EngineStartup();
  if (OpenPackage(request.PackagePath.c_str()) != 0) {
    std::fprintf(stderr, "%s%s\n", request.Prefix, OpenProblem(request.PackagePath, Engine.Status).c_str());
    EngineFinalise();
    return 1;
  }
  // A test answers for the launcher too, which refuses a package whose launch entry it
  // cannot start; an extraction only unpacks, and goes on.
  std::string reason;
  if (request.TestOnly && !LaunchEntryIsSound(reason)) {
    std::fprintf(stderr, "%s%s: %s\n", request.Prefix, LaunchDamagedMessage, reason.c_str());
    ClosePackage();
    EngineFinalise();
    return 1;
  }
  int32_t count = EntryCount();
  Progress = ProgressLine{};
  Progress.Shown = isatty(fileno(stdout)) != 0;
  Progress.Verb = request.TestOnly ? "testing" : "extracting";
  for (int32_t i = 0; i < count; ++i) Progress.Total += Engine.EntryTable.Items[i].UncompressedSize;
  Report = RunReport{};
  Report.PackagePath = request.PackagePath.c_str();
  Report.HavePassword = password.Length > 0;

  // One run over all entries reads the package once, front to back; each entry is
  // reported from the entry procedure while its outcome is still the engine's.
  StoreRunArguments(request.TargetDir.c_str(), password.Chars, request.OverwriteExisting, request.OnlyIfNewer,
                    request.UseFolderNames, request.TestOnly,
                    Progress.Shown ? DrawProgressStep : nullptr);
  SetEntryDoneProc(ReportEntry);
  ExtractRange(0, count - 1);
  EngineStatus status = Engine.Status;
  ClearProgress();
  WipeEnginePassword();
  for (const std::string& line : Report.SkippedLines) std::printf("%s\n", line.c_str());
  std::printf("%s\n", Summary(request.TestOnly ? "tested" : "extracted", count, status == StatusOk).c_str());
  if (status != StatusOk)
    std::fprintf(stderr, "%s%s\n", request.Prefix,
                 RunProblem(status, request.PackagePath, Report.FailedEntry >= 0 ? ReportedName(Report.FailedEntry) : "",
                            Report.FailedEntry >= 0 ? Engine.EntryTable.Items[Report.FailedEntry].FullName : "")
                     .c_str());
  bool skipped = Engine.EntriesSkipped > 0;
  ClosePackage();
  EngineFinalise();
  if (status != StatusOk) return 1;
  return skipped ? 2 : 0;
}

// DIR as the engine wants it: created when missing, absolute, ending in a separator, in the
// platform's own separators (the POSIX stand-ins take '/' paths as they are), in UTF-8.
bool PrepareTargetDir(const std::string& dir, std::string& target, std::string& problem) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = PathFromUtf8(dir);
  std::string shown = ShownName(dir);
  if (!fs::is_directory(path, error)) {
    if (fs::exists(path, error)) {
      problem = shown + " is not a folder";
      return false;
    }
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path)) {
      problem = "cannot create folder " + shown + (error ? ": " + ErrorWords(error) : "");
      return false;
    }
  }
  fs::path absolute = fs::absolute(path, error).lexically_normal();
  if (error) {
    problem = "cannot resolve folder " + shown + ": " + ErrorWords(error);
    return false;
  }
  absolute.make_preferred();
  std::u8string u8 = absolute.u8string();
  target.assign(reinterpret_cast<const char*>(u8.data()), u8.size());
  char separator = (char)fs::path::preferred_separator;
  if (target.empty() || (target.back() != '\\' && target.back() != '/')) target += separator;
  return true;
}

}  // namespace

int RunTestCommand(int argc, char** argv) {
  RunRequest request;
  TCommandLine line("test");
  AddPasswordOptions(line, request.PasswordSource);
  int exit = 1;
  if (!ReadCommandLine(line, argc, argv, exit)) return exit;
  std::string problem = TakePasswordOptions(line, request.PasswordSource);
  if (problem.empty() && line.Operands.size() != 1) problem = "test takes one PACKAGE";
  if (!problem.empty()) return ReportUsageError("test", problem);
  request.PackagePath = line.Operands[0];
  request.TestOnly = true;
  request.Prefix = "quillbox test: ";
  return RunPackage(request);
}

int RunExtractCommand(int argc, char** argv) {
  RunRequest request;
  TCommandLine line("extract");
  bool keepExisting = false;
  bool onlyNewer = false;
  bool flat = false;
  AddFlag(line, "--keep-existing", keepExisting);
  AddFlag(line, "--only-newer", onlyNewer);
  AddFlag(line, "--flat", flat);
  AddPasswordOptions(line, request.PasswordSource);
  int exit = 1;
  if (!ReadCommandLine(line, argc, argv, exit)) return exit;
  std::string problem = TakePasswordOptions(line, request.PasswordSource);
  if (problem.empty() && line.Operands.size() != 2) problem = "extract takes PACKAGE and DIR";
  if (problem.empty() && keepExisting && onlyNewer) problem = "--keep-existing and --only-newer exclude each other";
  if (!problem.empty()) return ReportUsageError("extract", problem);
  const std::vector<std::string>& operands = line.Operands;
  request.UseFolderNames = !flat;
  request.PackagePath = operands[0];
  request.OverwriteExisting = !keepExisting;
  request.OnlyIfNewer = onlyNewer;
  if (!PrepareTargetDir(operands[1], request.TargetDir, problem)) {
    std::fprintf(stderr, "quillbox extract: %s\n", problem.c_str());
    return 1;
  }
  return RunPackage(request);
}

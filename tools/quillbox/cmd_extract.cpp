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
#include "tools/quillbox/commands.h"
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
    case SkipThroughLink:
      return "cannot extract through a link in the target folder";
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
    Report.SkippedLines.push_back("skipped " + ReportedName(index) + ": " + SkipReasonText(Report.HavePassword));
  }
  DrawProgressPaced();
}

int RunPackage(RunRequest& request) {
  TPassword password;  // wiped on every way out, with the engine's copy below
  if (request.PasswordSource.Given()) {
    std::string problem;
    if (!LoadPassword(request.PasswordSource, password, problem)) {
      std::fprintf(stderr, "quillbox: %s\n", problem.c_str());
      return 1;
    }
  }
  EngineStartup();
  if (OpenPackage(request.PackagePath.c_str()) != 0) {
    std::fprintf(stderr, "quillbox: %s\n", Engine.Message.Chars);
    EngineFinalise();
    return 1;
  }
  // A test answers for the launcher too, which refuses a package whose launch entry it
  // cannot start; an extraction only unpacks, and goes on.
  std::string reason;
  if (request.TestOnly && !LaunchEntryIsSound(reason)) {
    std::fprintf(stderr, "quillbox: %s: %s\n", LaunchDamagedMessage, reason.c_str());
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
  std::printf("%s %lld of %d entries, %lld skipped, %lld bytes\n",
              request.TestOnly ? "tested" : "extracted", (long long)Engine.EntriesProcessed, (int)count,
              (long long)Engine.EntriesSkipped, (long long)Report.Bytes);
  if (status != StatusOk && Report.FailedEntry >= 0)
    std::fprintf(stderr, "quillbox: entry %s: %s\n", ReportedName(Report.FailedEntry).c_str(), Engine.Message.Chars);
  else if (status != StatusOk)
    std::fprintf(stderr, "quillbox: %s\n", Engine.Message.Chars);
  bool skipped = Engine.EntriesSkipped > 0;
  ClosePackage();
  EngineFinalise();
  if (status != StatusOk) return 1;
  return skipped ? 2 : 0;
}

// A command line the command cannot take: the problem, then the command's help.
int UsageError(const char* command, const std::string& problem) {
  std::fprintf(stderr, "quillbox: %s\n", problem.c_str());
  PrintCommandHelp(command, stderr);
  return 1;
}

// DIR as the engine wants it: created when missing, absolute, ending in a separator, in the
// platform's own separators (the POSIX stand-ins take '/' paths as they are).
bool PrepareTargetDir(const std::string& dir, std::string& target, std::string& problem) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path(dir);
  if (!fs::is_directory(path, error)) {
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path)) {
      problem = "cannot create folder " + dir;
      return false;
    }
  }
  fs::path absolute = fs::absolute(path, error).lexically_normal();
  if (error) {
    problem = "cannot resolve folder " + dir;
    return false;
  }
  absolute.make_preferred();
  target = absolute.string();
  char separator = (char)fs::path::preferred_separator;
  if (target.empty() || (target.back() != '\\' && target.back() != '/')) target += separator;
  return true;
}

}  // namespace

int RunTestCommand(int argc, char** argv) {
  RunRequest request;
  std::vector<std::string> operands;
  for (int i = 0; i < argc; ++i) {
    std::string problem;
    if (TakePasswordOption(argc, argv, i, request.PasswordSource, problem)) {
      if (!problem.empty()) return UsageError("test", problem);
      continue;
    }
    if (argv[i][0] == '-') return UsageError("test", std::string("unknown option ") + argv[i]);
    operands.push_back(argv[i]);
  }
  if (operands.size() != 1) return UsageError("test", "test takes one PACKAGE");
  request.PackagePath = operands[0];
  request.TestOnly = true;
  return RunPackage(request);
}

int RunExtractCommand(int argc, char** argv) {
  RunRequest request;
  std::vector<std::string> operands;
  bool keepExisting = false;
  bool onlyNewer = false;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    std::string problem;
    if (!optionsEnded && TakePasswordOption(argc, argv, i, request.PasswordSource, problem)) {
      if (!problem.empty()) return UsageError("extract", problem);
      continue;
    }
    std::string arg = argv[i];
    if (optionsEnded)
      operands.push_back(arg);
    else if (arg == "--")
      optionsEnded = true;
    else if (arg == "--keep-existing")
      keepExisting = true;
    else if (arg == "--only-newer")
      onlyNewer = true;
    else if (arg == "--flat")
      request.UseFolderNames = false;
    else if (arg.size() > 1 && arg[0] == '-')
      return UsageError("extract", "unknown option " + arg);
    else
      operands.push_back(arg);
  }
  if (operands.size() != 2) return UsageError("extract", "extract takes PACKAGE and DIR");
  if (keepExisting && onlyNewer)
    return UsageError("extract", "--keep-existing and --only-newer exclude each other");
  request.PackagePath = operands[0];
  request.OverwriteExisting = !keepExisting;
  request.OnlyIfNewer = onlyNewer;
  std::string problem;
  if (!PrepareTargetDir(operands[1], request.TargetDir, problem)) {
    std::fprintf(stderr, "quillbox: %s\n", problem.c_str());
    return 1;
  }
  return RunPackage(request);
}

// `quillbox test` and `quillbox extract`: runs the engine over the whole package, on one
// thread or on several (one engine each, entries handed out in package order), and names
// every entry that did not become a verified file, with its reason, in entry order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "sfxeng/engine.h"
#include "tools/quillbox/command_help.h"
#include "tools/quillbox/command_line.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/ordered_work.h"
#include "tools/quillbox/package_problem.h"
#include "tools/quillbox/password.h"
#include "tools/quillbox/launch_entry.h"
#include "tools/quillbox/shown_names.h"

namespace {


// One entry's outcome, taken from its engine right after the entry was handled.
struct EntryOutcome {
  bool Handled = false;   // the run reached the entry
  bool Processed = false;
  bool Skipped = false;
  bool Kept = false;      // skipped as an existing file kept
  uint32_t Bytes = 0;     // its share of the byte count (below 2 GiB, so 32 bits hold it)
  EngineStatus Status = StatusOk;
  std::string Message;    // the engine's, when Status is not 0
  std::string SkipText;   // why it was skipped
};

struct RunRequest {
  std::string PackagePath;
  std::string TargetDir;  // absolute, with its trailing separator; empty for a test
  bool OverwriteExisting = true;
  bool OnlyIfNewer = false;
  bool UseFolderNames = true;
  bool TestOnly = false;
  unsigned Threads = 0;  // 0: one per processor
  TPasswordSource PasswordSource;  // none: encrypted entries are skipped
  int Codepage = DefaultNameCodepage();  // of names without a UTF-8 form
  const char* Prefix = "quillbox extract: ";  // of every message
};

// Why the entry just handled was skipped, as the engine recorded it. Damaged data of
// an encrypted entry may also come from a wrong password: one in 256 passes the header check.
std::string SkipReasonText(const EngineState& e, bool havePassword) {
  const char* suspect = (e.Run.LocalHeader.Flags & ZipFlagEncrypted) ? " (or a wrong password)" : "";
  switch (e.Run.SkipReason) {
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

// The counts as of the last entry reported, for the next entry's share.
struct SeenCounts {
  int32_t EntriesProcessed = 0;
  int32_t EntriesSkipped = 0;
  int32_t BytesProcessed = 0;
};

// The entry's outcome from the engine's counts less those seen before it; the byte count is
// 32 bits and wraps on a package that unpacks to 4 GiB or more, the unsigned difference does
// not. The counts are then seen.
EntryOutcome TakeOutcome(const EngineState& e, SeenCounts& seen, bool havePassword) {
  EntryOutcome o;
  o.Handled = true;
  o.Processed = e.Run.EntriesProcessed > seen.EntriesProcessed;
  o.Skipped = e.Run.EntriesSkipped > seen.EntriesSkipped;
  o.Bytes = (uint32_t)e.Run.BytesProcessed - (uint32_t)seen.BytesProcessed;
  o.Status = e.Report.Status;
  if (e.Report.Status != StatusOk) o.Message = e.Report.Message.Chars;
  if (o.Skipped) o.SkipText = SkipReasonText(e, havePassword);
  o.Kept = o.Skipped && e.Run.SkipReason == SkipExisting;
  seen.EntriesProcessed = e.Run.EntriesProcessed;
  seen.EntriesSkipped = e.Run.EntriesSkipped;
  seen.BytesProcessed = e.Run.BytesProcessed;
  return o;
}

// The progress line, on a terminal only: the bytes of the entries done, and what the engines
// have counted of the entries under way. Drawn at most every 200 ms, from whichever thread
// gets there first.
struct ProgressLine {
  bool Shown = false;
  const char* Verb = "";
  int64_t Total = 0;  // uncompressed bytes of the whole package
  std::atomic<int64_t> Done{0};  // bytes of the entries finished
  std::mutex Drawing;
  std::chrono::steady_clock::time_point LastDrawn{};

  void Draw(int64_t underWay, bool paced) {
    std::lock_guard<std::mutex> lock(Drawing);
    auto now = std::chrono::steady_clock::now();
    if (paced && now - LastDrawn < std::chrono::milliseconds(200)) return;
    int64_t done = Done.load() + underWay;
    int percent = Total > 0 ? (int)(done * 100 / Total) : 100;
    if (percent > 100) percent = 100;
    std::printf("\r%s: %3d%%", Verb, percent);
    std::fflush(stdout);
    LastDrawn = now;
  }
  void Clear() {
    if (!Shown) return;
    std::printf("\r%*s\r", (int)std::strlen(Verb) + 6, "");
    std::fflush(stdout);
  }
};

// The context of one engine's procedures: the line, and that engine's counts as of its last
// entry finished.
struct EngineContext {
  ProgressLine* Progress = nullptr;
  SeenCounts Seen;
  bool HavePassword = false;
  std::vector<EntryOutcome>* Outcomes = nullptr;
};

// The engine's progress procedure, inside a long entry: draws and lets the run go on.
bool DrawProgressStep(void* context, const EngineState& e) {
  EngineContext& c = *static_cast<EngineContext*>(context);
  c.Progress->Draw((uint32_t)e.Run.BytesProcessed - (uint32_t)c.Seen.BytesProcessed, false);
  return true;
}

// The entry procedure of a run on one engine: takes the entry's outcome while it is still
// the engine's.
void TakeEntry(void* context, const EngineState& e, int32_t index) {
  EngineContext& c = *static_cast<EngineContext*>(context);
  EntryOutcome o = TakeOutcome(e, c.Seen, c.HavePassword);
  c.Progress->Done += o.Bytes;
  (*c.Outcomes)[(size_t)index] = std::move(o);
  if (c.Progress->Shown) c.Progress->Draw(0, true);
}

// The run's arguments, with the progress procedure when the line is shown.
void StoreArguments(EngineState& e, const RunRequest& request, const TPassword& password, EngineContext* context) {
  bool drawn = context != nullptr && context->Progress->Shown;
  StoreRunArguments(e, request.TargetDir.c_str(), password.Chars, request.OverwriteExisting, request.OnlyIfNewer,
                    request.UseFolderNames, request.TestOnly, drawn ? DrawProgressStep : nullptr, context);
}

// An engine with the package open and the run's arguments stored; null, with the engine's
// message in problem, when the package does not open.
std::unique_ptr<EngineState> OpenEngine(const RunRequest& request, const TPassword& password, EngineContext* context,
                                        std::string& problem) {
  auto engine = std::make_unique<EngineState>();  // large: on the heap
  EngineState& e = *engine;
  EngineStartup(e);
  SetNameCodePage(e, static_cast<uint32_t>(request.Codepage));
  if (OpenPackage(e, request.PackagePath.c_str()) != 0) {
    problem = OpenProblem(request.PackagePath, e);
    EngineFinalise(e);
    return nullptr;
  }
  StoreArguments(e, request, password, context);
  return engine;
}

void CloseEngine(EngineState& e) {
  ForgetPassword(e);
  ClosePackage(e);
  EngineFinalise(e);
}

// One run over all entries on the package's own engine: reads the package once, front to
// back, each entry's outcome taken from the entry procedure.
void RunOnOneEngine(EngineState& e, const RunRequest& request, const TPassword& password, EngineContext& context) {
  StoreArguments(e, request, password, &context);
  SetEntryDoneProc(e, TakeEntry, &context);
  ExtractRange(e, 0, EntryCount(e) - 1);
}

// Stretches of consecutive entries, by their local headers, names and data: about four a
// thread, so that the threads stay busy to the end, of at least 1 MiB each, so that each
// stretch is still read in large loads, and of at most 16 MiB. The first entry of each.
std::vector<int32_t> StretchStarts(const EngineState& e, unsigned threads) {
  int32_t count = EntryCount(e);
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += 30u + e.Package.EntryTable.Items[i].CompressedSize;
  uint64_t target = total / (threads * 4u);
  if (target < (1u << 20)) target = 1u << 20;
  if (target > (16u << 20)) target = 16u << 20;
  std::vector<int32_t> starts;
  uint64_t filled = target;
  for (int32_t i = 0; i < count; ++i) {
    if (filled >= target) {
      starts.push_back(i);
      filled = 0;
    }
    filled += 30u + e.Package.EntryTable.Items[i].CompressedSize;
  }
  return starts;
}

// Several engines, each with the package open, take stretches of consecutive entries in
// package order, and each reads its stretch front to back as one run reads the whole
// package. One run ends at the first entry that fails with a status: from the moment that
// entry is known no later entry is started, and the later entries that other engines had
// handled already are not reported, so that every message, the summary and the exit code
// are those of one run. (Those entries' files stay: on a package damaged that way, up to a
// stretch an engine more than one run would make may be extracted.)
bool RunOnEngines(EngineState& directory, std::vector<int32_t> starts, const RunRequest& request,
                  const TPassword& password, unsigned threads, ProgressLine& progress,
                  std::vector<EntryOutcome>& outcomes, std::string& problem) {
  int32_t count = EntryCount(directory);
  starts.push_back(count);
  size_t stretches = starts.size() - 1;

  // Engines for the workers; a job takes a free one and gives it back.
  std::vector<std::unique_ptr<EngineState>> engines;
  std::vector<EngineContext> contexts(threads);
  for (unsigned t = 0; t < threads; ++t) {
    contexts[t].Progress = &progress;
    contexts[t].HavePassword = password.Length > 0;
    engines.push_back(OpenEngine(request, password, &contexts[t], problem));
    if (!engines.back()) {
      engines.pop_back();
      for (auto& e : engines) CloseEngine(*e);
      return false;
    }
  }
  std::mutex freeLock;
  std::vector<unsigned> free;
  for (unsigned t = 0; t < threads; ++t) free.push_back(threads - 1 - t);
  std::atomic<int32_t> stopAt{count};  // the first entry known to end the run

  struct StopAt {};  // thrown by the taker at the stretch that ends the run
  TOrderedWork work;
  work.Count = stretches;
  work.Threads = threads;
  work.Window = 2 * (size_t)threads;
  work.Make = [&](size_t stretch, const std::atomic<bool>&) {
    unsigned t;
    {
      std::lock_guard<std::mutex> lock(freeLock);
      t = free.back();
      free.pop_back();
    }
    EngineState& e = *engines[t];
    EngineContext& context = contexts[t];
    int32_t first = starts[stretch];
    ExtractRange(e, first, first - 1);  // a fresh run: counts, status and input reset
    context.Seen = SeenCounts{};
    for (int32_t i = first; i < starts[stretch + 1] && i < stopAt.load(); ++i) {
      HandleEntry(e, i);
      EntryOutcome& o = outcomes[(size_t)i];
      o = TakeOutcome(e, context.Seen, context.HavePassword);
      progress.Done += o.Bytes;
      if (o.Status != StatusOk) {
        int32_t known = stopAt.load();
        while (i < known && !stopAt.compare_exchange_weak(known, i)) {
        }
        break;
      }
    }
    std::lock_guard<std::mutex> lock(freeLock);
    free.push_back(t);
  };
  work.Take = [&](size_t stretch) {
    if (stopAt.load() < starts[stretch + 1]) throw StopAt{};
  };
  if (progress.Shown) work.Tick = [&] { progress.Draw(0, true); };
  try {
    RunOrderedWork(work);
  } catch (const StopAt&) {
  }
  // Only what one run would have reached is reported.
  for (size_t i = (size_t)stopAt.load() + 1; i < outcomes.size(); ++i) outcomes[i] = EntryOutcome{};
  for (auto& e : engines) CloseEngine(*e);
  return true;
}

// "1 entry", "2 entries".
std::string Entries(int64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// The counts of the entries a run reached, in entry order up to the one that ended it.
struct RunCounts {
  int64_t Verified = 0;  // became verified files (or folders)
  int64_t Kept = 0;      // existing files kept
  int64_t Skipped = 0;   // other skips
  int64_t Bytes = 0;
  int32_t Failed = -1;   // the entry that ended the run on a status
};

// The run's last line on stdout: what became verified files of how many entries, what was
// kept and skipped, and the bytes; after a failure only how far the run came before it.
std::string Summary(const char* verb, int32_t count, const RunCounts& c) {
  std::string line = std::string(verb) + " " + std::to_string(c.Verified) + " of " + Entries(count);
  if (c.Failed >= 0) return line + " before the failure";
  if (c.Kept > 0) line += ", " + std::to_string(c.Kept) + " kept";
  if (c.Skipped > 0) line += ", " + std::to_string(c.Skipped) + " skipped";
  return line + ", " + std::to_string(c.Bytes) + (c.Bytes == 1 ? " byte" : " bytes");
}

// Each folder made gets its entry's time once nothing more is written inside it: after the
// run (and every engine of it), the deepest first (a folder's path is longer than its
// parent's), since every file or folder made inside one sets its time anew. The folder is
// where the engine made it.
void StampFolders(const EngineState& e, const RunRequest& request, const std::vector<EntryOutcome>& outcomes) {
  if (request.TestOnly || !request.UseFolderNames) return;
  std::vector<std::pair<std::string, int32_t>> folders;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const EntryOutcome& o = outcomes[i];
    const TZFItem& item = e.Package.EntryTable.Items[i];
    if (!o.Handled || o.Skipped || o.Status != StatusOk || item.FileName[0] != 0) continue;
    std::string path = request.TargetDir + item.Directory;
    if (std::filesystem::path::preferred_separator == '/') std::replace(path.begin(), path.end(), '\\', '/');
    folders.emplace_back(path, (int32_t)i);
  }
  std::sort(folders.begin(), folders.end(),
            [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [path, index] : folders) {
    const TZFItem& item = e.Package.EntryTable.Items[index];
    // A stamp that is no date leaves the folder's own time, as it does a file's.
    StampFolder(PathFromUtf8(path), item.DosDate, item.DosTime);
  }
}

int RunPackage(RunRequest& request) {
  TPassword password;  // wiped on every way out, with the engines' copies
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
  std::string problem;
  std::unique_ptr<EngineState> engine = OpenEngine(request, password, nullptr, problem);
  if (!engine) {
    std::fprintf(stderr, "%s%s\n", request.Prefix, problem.c_str());
    return 1;
  }
  EngineState& e = *engine;
  // A test answers for the launcher too, which refuses a package whose launch entry it
  // cannot start; an extraction only unpacks, and goes on.
  std::string reason;
  if (request.TestOnly && !LaunchEntryIsSound(e, reason)) {
    std::fprintf(stderr, "%s%s: %s\n", request.Prefix, LaunchDamagedMessage, reason.c_str());
    CloseEngine(e);
    return 1;
  }
  int32_t count = EntryCount(e);
  ProgressLine progress;
  progress.Shown = isatty(fileno(stdout)) != 0;
  progress.Verb = request.TestOnly ? "testing" : "extracting";
  for (int32_t i = 0; i < count; ++i) progress.Total += e.Package.EntryTable.Items[i].UncompressedSize;

  unsigned threads = request.Threads;
  if (threads == 0) threads = std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  std::vector<EntryOutcome> outcomes((size_t)count);
  // More engines only where the package gives them more than one stretch each: each opens
  // the package and reads its directory again.
  std::vector<int32_t> starts = StretchStarts(e, threads);
  if (threads > starts.size()) threads = (unsigned)starts.size();
  if (threads > 1) {
    if (!RunOnEngines(e, starts, request, password, threads, progress, outcomes, problem)) {
      progress.Clear();
      std::fprintf(stderr, "%s%s\n", request.Prefix, problem.c_str());
      CloseEngine(e);
      return 1;
    }
  } else {
    EngineContext context;
    context.Progress = &progress;
    context.HavePassword = password.Length > 0;
    context.Outcomes = &outcomes;
    RunOnOneEngine(e, request, password, context);
  }
  progress.Clear();

  // The report, in entry order: the skipped entries, the statistics, the failure.
  auto nameOf = [&](int32_t index) { return ShownEntryName(e.Package.EntryTable.Items[index]); };
  RunCounts counts;
  for (int32_t i = 0; i < count; ++i) {
    const EntryOutcome& o = outcomes[(size_t)i];
    if (!o.Handled) continue;
    counts.Bytes += o.Bytes;
    if (o.Status != StatusOk) {
      counts.Failed = i;
      break;
    }
    if (!o.Skipped) {
      counts.Verified += 1;
      continue;
    }
    (o.Kept ? counts.Kept : counts.Skipped) += 1;
    std::printf("skipped %s: %s\n", nameOf(i).c_str(), o.SkipText.c_str());
  }
  StampFolders(e, request, outcomes);
  std::printf("%s\n", Summary(request.TestOnly ? "tested" : "extracted", count, counts).c_str());
  if (counts.Failed >= 0) {
    const EntryOutcome& o = outcomes[(size_t)counts.Failed];
    std::fprintf(stderr, "%s%s\n", request.Prefix,
                 RunProblem(o.Status, request.PackagePath, nameOf(counts.Failed),
                            e.Package.EntryTable.Items[counts.Failed].FullName)
                     .c_str());
  }
  CloseEngine(e);
  if (counts.Failed >= 0) return 1;
  return counts.Kept + counts.Skipped > 0 ? 2 : 0;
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

// What test and extract both take: the password's source, the number of threads and the
// code page of names, each as typed until it is checked.
struct TRunOptions {
  std::string Threads;
  std::string Codepage;
};

void AddRunOptions(TCommandLine& line, RunRequest& request, TRunOptions& typed) {
  AddPasswordOptions(line, request.PasswordSource);
  AddValue(line, "--threads", typed.Threads);
  AddValue(line, "--codepage", typed.Codepage);
}

// The options into the request: "", or what is wrong with the first one that is.
std::string TakeRunOptions(const TCommandLine& line, RunRequest& request, const TRunOptions& typed) {
  std::string problem = TakePasswordOptions(line, request.PasswordSource);
  if (problem.empty() && Given(line, "--threads")) problem = ThreadsProblem(typed.Threads, request.Threads);
  if (problem.empty() && Given(line, "--codepage")) problem = NameCodepageProblem(typed.Codepage, request.Codepage);
  return problem;
}

}  // namespace

int RunTestCommand(int argc, char** argv) {
  RunRequest request;
  TCommandLine line("test");
  TRunOptions typed;
  AddRunOptions(line, request, typed);
  int exit = 1;
  if (!ReadCommandLine(line, argc, argv, exit)) return exit;
  std::string problem = TakeRunOptions(line, request, typed);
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
  TRunOptions typed;
  AddRunOptions(line, request, typed);
  int exit = 1;
  if (!ReadCommandLine(line, argc, argv, exit)) return exit;
  std::string problem = TakeRunOptions(line, request, typed);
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

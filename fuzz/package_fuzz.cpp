// Fuzz target: the input is a whole package file. It is opened, tested and extracted into a
// fresh folder, and the engine's promises are checked along the way: how OpenPackage reports,
// the entry table and its accessors, the run's status and counters, no output handle left
// open, nothing written by a test run, and nothing created outside the target folder.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/entry.h"
#include "sfxeng/status.h"

namespace fs = std::filesystem;

namespace {

// The password of the encrypted seeds, so their data is decrypted and checked too.
constexpr char Password[] = "fuzz";

// Per-process paths: the package beside a sandbox folder. The target lies a few folders down
// in the sandbox, so that a name climbing out of the target by up to that many levels lands
// in the sandbox, where it is seen. The engine gets backslash paths, as on Windows; the
// stand-ins read them as '/'.
constexpr const char* TargetChain[] = {"up3", "up2", "up1", "target"};

struct Paths {
  std::string Package;       // /tmp/qb-pkgfuzz-<pid>.pkg
  fs::path Sandbox;          // /tmp/qb-pkgfuzz-<pid>
  fs::path Target;           // /tmp/qb-pkgfuzz-<pid>/up3/up2/up1/target
  std::string EngineTarget;  // the target with backslashes and a final backslash
};

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

const Paths& TempPaths() {
  static Paths paths = [] {
    Paths p;
    std::string base = "/tmp/qb-pkgfuzz-" + std::to_string(getpid());
    p.Package = base + ".pkg";
    p.Sandbox = base;
    p.Target = p.Sandbox;
    for (const char* part : TargetChain) p.Target /= part;
    p.EngineTarget = Backslashed(p.Target.string()) + "\\";
    return p;
  }();
  return paths;
}

[[noreturn]] void Violated(const char* what) {
  fprintf(stderr, "invariant violated: %s (Status %d, Message \"%s\")\n", what, Engine.Status,
          Engine.Message.Chars);
  __builtin_trap();
}

void Check(bool holds, const char* what) {
  if (!holds) Violated(what);
}

bool KnownStatus(EngineStatus status) {
  switch (status) {
    case StatusOk:
    case StatusDamaged:
    case StatusUnsupportedMethod:
    case StatusReadError:
    case StatusCannotOpen:
    case StatusWriteError:
    case StatusCannotCreate:
    case StatusProgressFailed:
      return true;
    default:
      return false;
  }
}

// Every record's strings and every accessor, inside the table and just outside it.
void CheckTable() {
  const TEntryTable& table = Engine.EntryTable;
  Check(EntryCount() == table.Count, "EntryCount() differs from the table's Count");
  Check(table.Count == 0 || table.Items != nullptr, "a non-empty table without records");
  for (int32_t i = 0; i < table.Count; ++i) {
    const TZFItem& item = table.Items[i];
    Check(item.FullName != nullptr && item.FileName != nullptr && item.Extension != nullptr &&
              item.Directory != nullptr,
          "a record string is null");
  }
  for (int32_t i = -1; i <= table.Count; ++i) {
    Check(EntryFileName(i) != nullptr, "EntryFileName returned null");
    Check(EntryExtension(i) != nullptr, "EntryExtension returned null");
    Check(EntryDirectory(i) != nullptr, "EntryDirectory returned null");
  }
}

void CheckRun(EngineStatus result) {
  Check(result == Engine.Status, "ExtractEntries returned something other than Status");
  Check(KnownStatus(Engine.Status), "Status is not one of the engine's codes");
  Check(Engine.Status == StatusOk || Engine.Message.Length > 0, "a failed run without a message");
  Check(Engine.EntriesSkipped >= 0 && Engine.EntriesSkipped <= Engine.EntriesProcessed,
        "EntriesSkipped outside 0..EntriesProcessed");
  Check(Engine.EntriesProcessed <= EntryCount(), "more entries processed than the table holds");
  Check(Engine.OutputHandle == nullptr, "an output file left open after the run");
  CheckTable();
}

bool FolderIsEmpty(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

// The sandbox may hold the folders leading to the target and whatever is below the target,
// nothing else.
bool SandboxHoldsOnlyTarget() {
  const fs::path& target = TempPaths().Target;
  std::error_code ec;
  fs::recursive_directory_iterator it(TempPaths().Sandbox, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path == target) {
      it.disable_recursion_pending();
      continue;
    }
    fs::path rel = path.lexically_relative(TempPaths().Sandbox);
    size_t depth = 0;
    std::error_code kindError;
    bool onChain = it->is_directory(kindError) && !it->is_symlink(kindError);
    for (const fs::path& part : rel) {
      if (depth >= sizeof TargetChain / sizeof TargetChain[0] - 1 || part != TargetChain[depth]) onChain = false;
      ++depth;
    }
    if (!onChain) {
      fprintf(stderr, "created outside the target: %s\n", path.c_str());
      return false;
    }
  }
  return !ec;
}

void FreshTarget() {
  std::error_code ec;
  fs::remove_all(TempPaths().Sandbox, ec);
  fs::create_directories(TempPaths().Target, ec);
  if (ec) {
    fprintf(stderr, "cannot make %s: %s\n", TempPaths().Target.c_str(), ec.message().c_str());
    abort();
  }
}

bool WritePackage(const uint8_t* data, size_t size) {
  FILE* f = fopen(TempPaths().Package.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    EngineStartup();
    // The package and the sandbox go when the process ends normally; after a failure they
    // stay, for a look at what was made. The paths are made first, so that they outlive
    // the handler.
    TempPaths();
    atexit([] {
      std::error_code ec;
      fs::remove(TempPaths().Package, ec);
      fs::remove_all(TempPaths().Sandbox, ec);
    });
    started = true;
  }
  if (!WritePackage(data, size)) return 0;
  const Paths& paths = TempPaths();
  FreshTarget();

  int32_t opened = OpenPackage(paths.Package.c_str());
  Check(opened == 0 || opened == 11, "OpenPackage returned neither 0 nor 11");
  if (opened == 11) {
    Check(Engine.Status != StatusOk, "OpenPackage failed with Status 0");
    Check(Engine.Message.Length > 0 && Engine.Message.Chars[0] != 0, "OpenPackage failed without a message");
    Check(KnownStatus(Engine.Status), "Status is not one of the engine's codes");
    // A failed open may leave the package file open (the launcher just ends then); a long
    // fuzz run must not run out of handles.
    if (reinterpret_cast<intptr_t>(Engine.PackageHandle) > 0) CloseHandle(Engine.PackageHandle);
    Engine.PackageHandle = INVALID_HANDLE_VALUE;
    return 0;
  }
  Check(Engine.Status == StatusOk, "OpenPackage succeeded with a nonzero Status");
  CheckTable();

  // Launcher options come from the first byte, which in a package is the stub's 'M' (0x4D):
  // bit 0 overwrite, bit 1 only if newer, bit 2 folder names. 'M' gives the launcher's own.
  uint8_t selector = size > 0 ? data[0] : 0;
  bool overwrite = (selector & 1) != 0;
  bool onlyIfNewer = (selector & 2) != 0;
  bool folderNames = (selector & 4) != 0;

  EngineStatus tested = ExtractEntries(paths.EngineTarget.c_str(), Password, overwrite, onlyIfNewer,
                                       folderNames, true, nullptr);
  CheckRun(tested);
  Check(FolderIsEmpty(paths.Target), "a test run wrote into the target folder");
  Check(SandboxHoldsOnlyTarget(), "a test run created something outside the target folder");

  EngineStatus extracted = ExtractEntries(paths.EngineTarget.c_str(), Password, overwrite, onlyIfNewer,
                                          folderNames, false, nullptr);
  CheckRun(extracted);
  Check(SandboxHoldsOnlyTarget(), "an extraction created something outside the target folder");
  if (getenv("QB_FUZZ_VERBOSE") != nullptr) {
    size_t made = 0;
    std::error_code walkError;
    for (fs::recursive_directory_iterator it(paths.Target, walkError), end; !walkError && it != end;
         it.increment(walkError))
      ++made;
    fprintf(stderr, "%d entries; test: status %d; extraction: status %d, %d processed, %d skipped, %zu made; %s\n",
            EntryCount(), tested, extracted, Engine.EntriesProcessed, Engine.EntriesSkipped, made,
            Engine.Message.Chars);
  }

  Check(ClosePackage() == 0, "ClosePackage returned nonzero");
  Engine.PackageHandle = INVALID_HANDLE_VALUE;
  CheckTable();  // the table stays readable after the close
  std::error_code ec;
  fs::remove_all(paths.Sandbox, ec);
  return 0;
}

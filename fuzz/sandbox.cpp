// The fuzz targets' scratch space (a RAM folder, the sandbox made once per process) and the
// engine invariants shared by the targets that open and extract packages.
#include "fuzz/sandbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <system_error>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/entry.h"

// Lives outside the namespace, as the header declares it; the checks below read it directly
// instead of taking an engine, so they judge the state the latest engine call left.
EngineState Engine;

namespace qbfuzz {

namespace {

// Creating a file in a folder takes both write and search permission, hence both bits. The error
// code keeps a missing folder from throwing: it just gives false.
bool WritableFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

void MakeFolders(const fs::path& folder) {
  std::error_code ec;
  // An existing folder is no error here, so only ec decides, not the return value.
  fs::create_directories(folder, ec);
  if (ec) {
    fprintf(stderr, "cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
    abort();
  }
}

}  // namespace

fs::path ScratchFolder() {
  const char* chosen = getenv("QB_FUZZ_TMP");
  // An empty QB_FUZZ_TMP counts as unset.
  if (chosen != nullptr && *chosen != 0) {
    MakeFolders(chosen);
    return chosen;
  }
  if (WritableFolder("/dev/shm")) return "/dev/shm";
  return "/tmp";
}

const Paths& ScratchPaths() {
  static Paths paths = [] {
    Paths p;
    fs::path base = ScratchFolder() / ("qb-fuzz-" + std::to_string(getpid()));
    p.Package = base.string() + ".pkg";
    p.Sandbox = base;
    p.Target = p.Sandbox;
    for (const char* part : TargetChain) p.Target /= part;
    p.EngineTarget = Backslashed(p.Target.string()) + "\\";
    std::error_code ec;
    fs::remove_all(p.Sandbox, ec);  // a reused process id's leftovers
    MakeFolders(p.Target);
    return p;
  }();
  // Registered only after paths is complete: exit handlers and static destructors run in reverse
  // order, so the handler still finds paths alive.
  static bool cleanupRegistered = [] {
    atexit([] {
      std::error_code ec;
      fs::remove(ScratchPaths().Package, ec);
      fs::remove_all(ScratchPaths().Sandbox, ec);
    });
    return true;
  }();
  (void)cleanupRegistered;
  return paths;
}

void ClearTarget() {
  const fs::path& target = ScratchPaths().Target;
  std::error_code ec;
  for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so that one entry that cannot be removed does not end the walk.
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
  }
  // An input may have turned the target into something else; make it again.
  if (ec || !fs::is_directory(fs::symlink_status(target, ec))) {
    // symlink_status does not follow a link, so a link in the target's place gets here too, and
    // remove_all deletes the link itself, not what it leads to.
    fs::remove_all(target, ec);
    MakeFolders(target);
  }
}

bool WritePackage(const void* data, size_t size) {
  FILE* f = fopen(ScratchPaths().Package.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty input passes as well: 0 bytes written equals size 0. The file is closed even after a
  // short write, and fclose reports what failed only on flushing.
  bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

namespace {
std::string Context;
}  // namespace

void SetContext(std::string context) { Context = std::move(context); }

void Violated(const char* what) {
  fprintf(stderr, "invariant violated: %s (Status %d, Message \"%s\")%s%s\n", what, Engine.Report.Status,
          Engine.Report.Message.Chars, Context.empty() ? "" : "; ", Context.c_str());
  // Ends the process by a signal, without exit handlers, so the package and sandbox stay on disk.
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

void CheckTable() {
  const TEntryTable& table = Engine.Package.EntryTable;
  Check(EntryCount(Engine) == table.Count, "EntryCount(Engine) differs from the table's Count");
  Check(table.Count == 0 || table.Items != nullptr, "a non-empty table without records");
  for (int32_t i = 0; i < table.Count; ++i) {
    const TZFItem& item = table.Items[i];
    Check(item.FullName != nullptr && item.FileName != nullptr && item.Extension != nullptr &&
              item.Directory != nullptr,
          "a record string is null");
  }
  // Runs one past both ends: with 3 records it asks for -1 to 3, with none for -1 and 0. The
  // accessors must return a string, never null, even there.
  for (int32_t i = -1; i <= table.Count; ++i) {
    Check(EntryFileName(Engine, i) != nullptr, "EntryFileName returned null");
    Check(EntryExtension(Engine, i) != nullptr, "EntryExtension returned null");
    Check(EntryDirectory(Engine, i) != nullptr, "EntryDirectory returned null");
  }
}

void CheckRun(EngineStatus result) {
  Check(result == Engine.Report.Status, "the run returned something other than Status");
  Check(KnownStatus(Engine.Report.Status), "Status is not one of the engine's codes");
  Check(Engine.Report.Status == StatusOk || Engine.Report.Message.Length > 0, "a failed run without a message");
  Check(Engine.Run.EntriesSkipped >= 0 && Engine.Run.EntriesSkipped <= Engine.Run.EntriesProcessed,
        "EntriesSkipped outside 0..EntriesProcessed");
  Check(Engine.Run.EntriesProcessed <= EntryCount(Engine), "more entries processed than the table holds");
  Check(Engine.Writer.OutputHandle == nullptr, "an output file left open after the run");
  CheckTable();
}

void CheckFailedOpen() {
  Check(Engine.Report.Status != StatusOk, "OpenPackage failed with Status 0");
  Check(Engine.Report.Message.Length > 0 && Engine.Report.Message.Chars[0] != 0, "OpenPackage failed without a message");
  Check(KnownStatus(Engine.Report.Status), "Status is not one of the engine's codes");
  // A failed open may leave the package file open (the launcher just ends then).
  if (reinterpret_cast<intptr_t>(Engine.Package.PackageHandle) > 0) CloseHandle(Engine.Package.PackageHandle);
  // The signed comparison above skips both null (0) and INVALID_HANDLE_VALUE (-1). The reset keeps
  // a closed handle from being closed again.
  Engine.Package.PackageHandle = INVALID_HANDLE_VALUE;
}

bool FolderIsEmpty(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && fs::directory_iterator(folder, ec) == fs::directory_iterator();
}

bool SandboxHoldsOnlyTarget() {
  const fs::path& sandbox = ScratchPaths().Sandbox;
  const fs::path& target = ScratchPaths().Target;
  std::error_code ec;
  fs::recursive_directory_iterator it(sandbox, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path == target) {
      // Whatever lies below the target is allowed, so the walk does not go down into it.
      it.disable_recursion_pending();
      continue;
    }
    fs::path rel = path.lexically_relative(sandbox);
    size_t depth = 0;
    std::error_code kindError;
    // is_directory follows links, so a link to a folder must be ruled out separately.
    bool onChain = it->is_directory(kindError) && !it->is_symlink(kindError);
    for (const fs::path& part : rel) {
      // Only up3, up3/up2 and up3/up2/up1 pass. For up3/up2/up1/other, depth 3 fails the first
      // test; up3/x fails on the name.
      if (depth >= TargetDepth - 1 || part != TargetChain[depth]) onChain = false;
      ++depth;
    }
    if (!onChain) {
      fprintf(stderr, "created outside the target: %s\n", path.c_str());
      return false;
    }
  }
  // A walk that broke off proves nothing, so it counts as a failure.
  return !ec;
}

}  // namespace qbfuzz

// Fuzz target: the input is a whole package file. It is opened, tested and extracted into the
// sandbox's target folder, and the engine's promises are checked along the way: how
// OpenPackage reports, the entry table and its accessors, the run's status and counters, no
// output handle left open, nothing written by a test run, and nothing created outside the
// target folder.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "fuzz/sandbox.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"

using namespace qbfuzz;

namespace {

// The password of the encrypted seeds, so their data is decrypted and checked too.
constexpr char Password[] = "fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    EngineStartup(Engine);
    started = true;
  }
  const Paths& paths = ScratchPaths();
  if (!WritePackage(data, size)) return 0;
  ClearTarget();

  int32_t opened = OpenPackage(Engine, paths.Package.c_str());
  Check(opened == 0 || opened == 11, "OpenPackage returned neither 0 nor 11");
  if (opened == 11) {
    CheckFailedOpen();
    return 0;
  }
  Check(Engine.Report.Status == StatusOk, "OpenPackage succeeded with a nonzero Status");
  CheckTable();

  // Launcher options come from the first byte, which in a package is the stub's 'M' (0x4D):
  // bit 0 overwrite, bit 1 only if newer, bit 2 folder names. 'M' gives the launcher's own.
  uint8_t selector = size > 0 ? data[0] : 0;
  bool overwrite = (selector & 1) != 0;
  bool onlyIfNewer = (selector & 2) != 0;
  bool folderNames = (selector & 4) != 0;

  EngineStatus tested = ExtractEntries(Engine, paths.EngineTarget.c_str(), Password, overwrite, onlyIfNewer,
                                       folderNames, true, nullptr);
  CheckRun(tested);
  Check(FolderIsEmpty(paths.Target), "a test run wrote into the target folder");
  Check(SandboxHoldsOnlyTarget(), "a test run created something outside the target folder");

  EngineStatus extracted = ExtractEntries(Engine, paths.EngineTarget.c_str(), Password, overwrite, onlyIfNewer,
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
            EntryCount(Engine), tested, extracted, Engine.Run.EntriesProcessed, Engine.Run.EntriesSkipped, made,
            Engine.Report.Message.Chars);
  }

  Check(ClosePackage(Engine) == 0, "ClosePackage returned nonzero");
  Engine.Package.PackageHandle = INVALID_HANDLE_VALUE;
  CheckTable();  // the table stays readable after the close
  return 0;
}

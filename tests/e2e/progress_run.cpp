// Extracts a package the way the launcher does, with the progress window as the run's
// progress procedure, for the end-to-end runs under wine (tests/e2e/progress). It prints the
// run's outcome and exits with 0 when every entry was extracted, 1223 (ERROR_CANCELLED) when
// the user cancelled, 3 for any other failure, 2 for wrong arguments. Like the launcher, which
// goes on to start the package's program, it stays for a while after the run: the window must
// be gone by then.
// Usage: progress_run PACKAGE TARGETFOLDER\  (the target folder must exist)
#include <stdio.h>

#include "launcher/launch_settings.h"
#include "launcher/progress_window.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"

constexpr DWORD LingerMs = 3000;

// One engine, static as in the launcher.
static EngineState Engine;

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: progress_run PACKAGE TARGETFOLDER\\\n");
    return 2;
  }
  EngineStartup(Engine);
  if (OpenPackage(Engine, argv[1]) != 0) {
    printf("open=%d\n", static_cast<int>(Engine.Report.Status));
    return 3;
  }
  uint64_t total = EntriesTotalSize(Engine);
  DWORD started = GetTickCount();
  // Titled as the launcher titles a package without settings: its file name without ".exe".
  WCHAR path[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH);
  TLaunchSettings settings;
  ReadLaunchSettings(path, settings);
  ProgressWindowBegin(settings.Title, total);
  EngineStatus status = ExtractEntries(Engine, argv[2], "", true, false, true, false, ProgressWindowStep);
  ProgressWindowEnd();
  DWORD elapsed = GetTickCount() - started;
  printf("status=%d\nbytes=%lu\ntotal=%llu\nms=%lu\n", static_cast<int>(status),
         static_cast<unsigned long>(static_cast<uint32_t>(Engine.Run.BytesProcessed)),
         static_cast<unsigned long long>(total), static_cast<unsigned long>(elapsed));
  fflush(stdout);
  Sleep(LingerMs);
  ClosePackage(Engine);
  EngineFinalise(Engine);
  if (status == StatusProgressFailed) return 1223;
  return status == StatusOk && Engine.Run.EntriesDamaged == 0 ? 0 : 3;
}

// Extracts a package the way the launcher does, on as many engines as the launcher would use,
// with the progress window as the run's progress step, for the end-to-end runs under wine
// (tests/e2e/progress). It prints the run's outcome and exits with 0 when every entry was extracted, 1223 (ERROR_CANCELLED) when
// the user cancelled, 3 for any other failure, 2 for wrong arguments. Like the launcher, which
// goes on to start the package's program, it stays for a while after the run: the window must
// be gone by then.
// Usage: progress_run PACKAGE TARGETFOLDER\ [ENGINES]  (the target folder must exist; ENGINES,
// 1 to 4, instead of the launcher's own choice)
#include <stdio.h>
#include <stdlib.h>

#include "launcher/extract_team.h"
#include "launcher/launch_settings.h"
#include "launcher/progress_window.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sys/text.h"

constexpr DWORD LingerMs = 3000;

// One engine, static as in the launcher.
static EngineState Engine;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: progress_run PACKAGE TARGETFOLDER\\ [ENGINES]\n");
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
  WCHAR titleSource[MAX_PATH];
  CopyBytes(titleSource, path, sizeof titleSource);
  TLaunchSettings settings;
  ReadLaunchSettings(titleSource, settings);
  ProgressWindowBegin(settings.Title, total);
  int32_t engines = argc == 4 ? atoi(argv[3]) : TeamSizeFor(total);
  if (engines < 1 || engines > TeamSizeLimit) return 2;
  const TTeamOutcome& outcome = ExtractWithTeam(Engine, engines, path, argv[2], ProgressWindowStep);
  EngineStatus status = outcome.Status;
  ProgressWindowEnd();
  DWORD elapsed = GetTickCount() - started;
  printf("status=%d\nengines=%d\ntotal=%llu\nms=%lu\n", static_cast<int>(status), static_cast<int>(engines),
         static_cast<unsigned long long>(total), static_cast<unsigned long>(elapsed));
  fflush(stdout);
  Sleep(LingerMs);
  ClosePackage(Engine);
  EngineFinalise(Engine);
  if (status == StatusProgressFailed) return 1223;
  return status == StatusOk && outcome.EntriesDamaged == 0 ? 0 : 3;
}

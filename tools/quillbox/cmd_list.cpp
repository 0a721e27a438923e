// `quillbox list`: opens a package through the engine, as the launcher does, and prints
// its entry table and settings.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "sfxeng/engine.h"
#include "tools/quillbox/command_line.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/package_problem.h"
#include "tools/quillbox/password.h"
#include "tools/quillbox/launch_entry.h"
#include "tools/quillbox/launch_settings.h"
#include "tools/quillbox/shown_names.h"

int RunListCommand(int argc, char** argv) {
  TPasswordSource source;
  TCommandLine line("list");
  AddPasswordOptions(line, source);
  std::string codepageValue;
  AddValue(line, "--codepage", codepageValue);
  int codepage = DefaultNameCodepage();
  int exit = 1;
  if (!ReadCommandLine(line, argc, argv, exit)) return exit;
  std::string problem = TakePasswordOptions(line, source);
  if (problem.empty() && Given(line, "--codepage")) problem = NameCodepageProblem(codepageValue, codepage);
  if (problem.empty() && line.Operands.size() != 1) problem = "list takes one PACKAGE";
  if (!problem.empty()) return ReportUsageError("list", problem);
  const char* package = line.Operands[0].c_str();
  // With a password, each encrypted entry is marked by whether the password passes its
  // header check: '+' it does, '-' it does not ('*' when no password is given).
  TPassword password;
  if (source.Given()) {
    if (!LoadPassword(source, password, problem)) {
      fprintf(stderr, "quillbox list: %s\n", problem.c_str());
      return 1;
    }
  }
  std::string notAFile = NotAFileProblem(package);
  if (!notAFile.empty()) {
    fprintf(stderr, "quillbox list: %s\n", notAFile.c_str());
    return 1;
  }
  auto engine = std::make_unique<EngineState>();  // one engine for the command (large: on the heap)
  EngineState& e = *engine;
  EngineStartup(e);
  SetNameCodePage(e, static_cast<uint32_t>(codepage));
  StoreRunArguments(e, "", password.Chars, true, false, true, true, nullptr);
  if (OpenPackage(e, package) != 0) {
    fprintf(stderr, "quillbox list: %s\n", OpenProblem(package, e).c_str());
    ForgetPassword(e);
    EngineFinalise(e);
    return 1;
  }
  int32_t count = EntryCount(e);
  int32_t encrypted = 0;
  int32_t fitting = 0;
  printf("%5s  %10s  %10s  %s  %s\n", "index", "packed", "size", "enc", "name");
  for (int32_t i = 0; i < count; ++i) {
    const TZFItem& item = e.Package.EntryTable.Items[i];
    const char* mark = item.Encrypted ? " * " : "   ";
    if (item.Encrypted && password.Length > 0) {
      bool fits = PasswordFitsEntry(e, i);
      mark = fits ? " + " : " - ";
      encrypted += 1;
      fitting += fits ? 1 : 0;
    }
    printf("%5d  %10u  %10u  %s  %s\n", i, item.CompressedSize, item.UncompressedSize, mark,
           ShownEntryName(item).c_str());
  }
  ForgetPassword(e);
  const TPackageSettings& settings = e.Package.PackageSettings;
  if (settings.LaunchIndex < count)
    printf("launch: %u %s\n", settings.LaunchIndex,
           ShownEntryName(e.Package.EntryTable.Items[settings.LaunchIndex]).c_str());
  else
    printf("launch: %u (no such entry)\n", settings.LaunchIndex);
  printf("confirm: %s\n", settings.ConfirmLaunch ? "yes, the user is asked first" : "no");
  std::vector<std::string> settingLines;
  std::string launchName = settings.LaunchIndex < count ? EntryFileName(e, settings.LaunchIndex) : "";
  bool settingsSound = ListLaunchSettings(package, launchName, settingLines);
  for (const std::string& setting : settingLines) printf("%s\n", setting.c_str());
  if (password.Length > 0)
    printf("password: passes the header check of %d of %d encrypted entries\n", (int)fitting, (int)encrypted);
  // The listing shows what the package holds; the verdict is the launcher's.
  std::string reason;
  bool sound = LaunchEntryIsSound(e, reason);
  if (!sound) fprintf(stderr, "quillbox list: %s: %s\n", LaunchDamagedMessage, reason.c_str());
  if (!settingsSound) fprintf(stderr, "quillbox list: %s: its launch settings are damaged\n", LaunchDamagedMessage);
  sound = sound && settingsSound;
  ClosePackage(e);
  EngineFinalise(e);
  return sound ? 0 : 1;
}

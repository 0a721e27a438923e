// `quillbox list`: opens a package through the engine, as the launcher does, and prints
// its entry table and settings.
#include <stdio.h>

#include <string>

#include "sfxeng/engine.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/shown_names.h"

int RunListCommand(int argc, char** argv) {
  if (argc != 1) {
    fprintf(stderr, "quillbox list: expected exactly one PACKAGE (see quillbox list --help)\n");
    return 1;
  }
  EngineStartup();
  if (OpenPackage(argv[0]) != 0) {
    fprintf(stderr, "quillbox list: %s\n", Engine.Message.Chars);
    EngineFinalise();
    return 1;
  }
  int32_t count = EntryCount();
  TShownNames names = LoadShownNames(argv[0], count);
  printf("%5s  %10s  %10s  %s  %s\n", "index", "packed", "size", "enc", "name");
  for (int32_t i = 0; i < count; ++i) {
    const TZFItem& item = Engine.EntryTable.Items[i];
    printf("%5d  %10u  %10u  %s  %s\n", i, item.CompressedSize, item.UncompressedSize,
           item.Encrypted ? " * " : "   ", ShownCanonicalName(names, i, item).c_str());
  }
  const TPackageSettings& settings = Engine.PackageSettings;
  if (settings.LaunchIndex < count)
    printf("launch: %u %s\n", settings.LaunchIndex,
           ShownCanonicalName(names, settings.LaunchIndex, Engine.EntryTable.Items[settings.LaunchIndex]).c_str());
  else
    printf("launch: %u (no such entry)\n", settings.LaunchIndex);
  printf("confirm: %s\n", settings.ConfirmLaunch ? "yes, the user is asked first" : "no");
  ClosePackage();
  EngineFinalise();
  return 0;
}

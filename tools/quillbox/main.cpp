// quillbox, the host tool for Quillbox packages: command dispatch, --help and --version.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillbox_version.h"
#include "tools/quillbox/command_help.h"
#include "tools/quillbox/commands.h"

namespace {

struct Command {
  const char* Name;
  int (*Run)(int argc, char** argv);
};

const Command Commands[] = {
    {"pack", RunPackCommand},
    {"list", RunListCommand},
    {"test", RunTestCommand},
    {"extract", RunExtractCommand},
};

bool IsHelp(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // The C library looks at the time-zone file again for every local time it converts (one
  // per extracted file) unless TZ names it; naming the default keeps the same zone and reads
  // it once. Set before any thread starts.
  if (getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);
#endif
  if (argc < 2) {
    PrintOverview(stderr);
    return 1;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("quillbox %s\n", QB_VERSION_STRING);
    return 0;
  }
  if (IsHelp(argv[1])) {
    PrintOverview(stdout);
    return 0;
  }
  for (const Command& c : Commands) {
    // Each command reads its own options, -h and --help among them.
    if (strcmp(argv[1], c.Name) == 0) return c.Run(argc - 2, argv + 2);
  }
  fprintf(stderr, "quillbox: unknown command '%s' (see quillbox --help)\n", argv[1]);
  return 1;
}

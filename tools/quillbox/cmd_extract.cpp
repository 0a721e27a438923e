// placeholder: `quillbox test` and `quillbox extract` are being written
#include <cstdio>
#include "tools/quillbox/commands.h"
int RunTestCommand(int, char**) { std::fprintf(stderr, "quillbox: test is not available yet\n"); return 1; }
int RunExtractCommand(int, char**) { std::fprintf(stderr, "quillbox: extract is not available yet\n"); return 1; }

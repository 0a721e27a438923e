// Writes the stand-in stub of tests/support/test_stub.h to a file, for the scripts that
// drive quillbox as a program. Usage: make_test_stub OUT [KIND]; KIND is one of the names
// below (default "gui", the stub that pack accepts).
#include <stdio.h>
#include <string.h>

#include <fstream>

#include "tests/support/test_stub.h"

int main(int argc, char** argv) {
  using qbtest::TestStubOptions;
  struct Kind {
    const char* Name;
    void (*Set)(TestStubOptions&);
  };
  const Kind kinds[] = {
      {"gui", [](TestStubOptions&) {}},
      {"no-resources", [](TestStubOptions& o) { o.Resources = false; }},
      {"not-mz", [](TestStubOptions& o) { o.Mz = false; }},
      {"no-pe", [](TestStubOptions& o) { o.PeSignature = false; }},
      {"x64", [](TestStubOptions& o) { o.Machine = 0x8664; }},
      {"pe32plus", [](TestStubOptions& o) { o.Magic = 0x20B; }},
      {"console", [](TestStubOptions& o) { o.Subsystem = 3; }},
      {"reloc-last", [](TestStubOptions& o) { o.SectionBehindResources = true; }},
      {"trailing", [](TestStubOptions& o) { o.Behind = std::string(100, 'x'); }},
      {"signed", [](TestStubOptions& o) {
         o.Signed = true;
         o.Behind = std::string(64, '\0');
       }},
  };
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: make_test_stub OUT [KIND]\n");
    return 2;
  }
  const char* wanted = argc == 3 ? argv[2] : "gui";
  for (const Kind& k : kinds) {
    if (strcmp(k.Name, wanted) != 0) continue;
    TestStubOptions options;
    k.Set(options);
    std::ofstream out(argv[1], std::ios::binary);
    out << qbtest::TestStub(options);
    return out ? 0 : 1;
  }
  fprintf(stderr, "make_test_stub: unknown kind %s\n", wanted);
  return 2;
}

// The command line of quillbox pack, read once for both ways of packing: from files and
// folders, and --from an existing archive. Each option is one line in pack_options.cpp.
#pragma once
#include <string>
#include <vector>

#include "tools/quillbox/password.h"
#include "tools/quillbox/stub_identity.h"

struct TPackOptions {
  std::string From;     // --from ARCHIVE.zip; empty: PATHs are packed
  std::string Output;
  std::string Launch;
  std::string Stub;
  bool Confirm = false;
  bool Store = false;
  int Level = 9;
  bool HaveLevel = false;
  unsigned Threads = 0;  // 0: one per processor
  int Codepage = 0;        // 0: UTF-8 names (Utf8Names)
  bool HaveCodepage = false;
  int FromCodepage = 437;  // --from's unmarked names that are not UTF-8 (ZipDefaultCodepage)
  bool Encrypt = false;
  TPasswordSource PasswordSource;  // no file: the password is asked on the terminal
  StubIdentity Identity;           // --icon, --version-info, and the launch settings
  std::vector<std::string> Paths;
};

// Reads pack's arguments (after the command's name). False when pack is to end at once
// with exit: 0 after --help, 1 after a usage error, which it has reported.
bool ReadPackOptions(int argc, char** argv, TPackOptions& options, int& exit);

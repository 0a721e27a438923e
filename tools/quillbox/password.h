// Passwords in the tool: where one comes from (--password, --password-file, the terminal),
// the engine's 99-character cut, and the wiping of every copy. No password ever lives in a
// std::string, is printed, or is written anywhere but into the engine or the cipher.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "tools/quillbox/secret_os.h"

struct TCommandLine;  // command_line.h

// The engine keeps at most 99 characters of a password (its buffer holds 100 with the NUL).
constexpr size_t PasswordLimit = 99;

// One password in a fixed buffer that is wiped when it goes out of scope, whichever way the
// command ends. It is never copied.
struct TPassword {
  char Chars[PasswordLimit + 1] = {};  // Length bytes, then NUL
  size_t Length = 0;
  bool Cut = false;  // the given one was longer; Chars holds its first 99 characters

  TPassword() = default;
  TPassword(const TPassword&) = delete;
  TPassword& operator=(const TPassword&) = delete;
  ~TPassword() { WipeSecret(Chars, sizeof Chars); }
};

// Where the password of a command comes from, as its options said.
struct TPasswordSource {
  char* Inline = nullptr;        // --password P: the argument itself, wiped once it is copied
  std::filesystem::path File;    // --password-file F: the path, not the password
  std::string FileArgument;      // F as given, for messages
  bool Given() const { return Inline != nullptr || !FileArgument.empty(); }
};

// --password P and --password-file F on a command line, into source.
void AddPasswordOptions(TCommandLine& line, TPasswordSource& source);
// Once the line is read: the file's path, and a problem when more than one is given.
std::string TakePasswordOptions(const TCommandLine& line, TPasswordSource& source);

// Fills password from the source: the option's value (which is then wiped in argv, so it
// stops showing in the process list) or the file's first line without its line end. An
// empty password or one with a NUL byte is refused. Says on stderr when one is cut.
bool LoadPassword(TPasswordSource& source, TPassword& password, std::string& problem);

// Asks for a new password twice on the terminal without echo; both answers must agree.
bool AskNewPassword(TPassword& password, std::string& problem);


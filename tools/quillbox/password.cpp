// Passwords in the tool: the options, the password file, the question on the terminal, the
// cut to 99 characters, and the hand-over to the engine with its wiping afterwards.
#include "tools/quillbox/password.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "tools/quillbox/command_line.h"
#include "tools/quillbox/host_system.h"

namespace {

void NoteCut(const TPassword& password) {
  if (password.Cut)
    fprintf(stderr, "quillbox: the password is longer than %zu characters; only its first %zu are used\n",
            PasswordLimit, PasswordLimit);
}

// Appends one byte of the given password: kept while the buffer has room, else only noted.
void Keep(TPassword& password, char c) {
  if (password.Length < PasswordLimit)
    password.Chars[password.Length++] = c;
  else
    password.Cut = true;
}

// The first line of the file, read unbuffered in small steps into a stack buffer that is
// wiped afterwards.
bool ReadFirstLine(const TPasswordSource& source, TPassword& password, bool& sawNul, std::string& problem) {
  problem = "cannot read the password file " + source.FileArgument;
  errno = 0;
  FILE* file = OpenForReading(source.File);
  if (file == nullptr) {
    problem += ": " + ErrnoWords(errno);
    return false;
  }
  // A password line is at most what the engine keeps, one more character (to know that
  // it was cut) and its line end: reading stops there, so that an endless file without a
  // line end (/dev/zero) is not read for ever.
  char chunk[PasswordLimit + 3];
  size_t budget = PasswordLimit + 3;
  bool pendingReturn = false;  // a CR that ends the line when a LF or the end follows
  bool ended = false;
  while (!ended && budget > 0) {
    size_t got = fread(chunk, 1, budget < sizeof chunk ? budget : sizeof chunk, file);
    if (got == 0) break;
    budget -= got;
    for (size_t k = 0; k < got && !ended; ++k) {
      char c = chunk[k];
      if (c == '\n') {
        ended = true;
        break;
      }
      if (pendingReturn) Keep(password, '\r');
      pendingReturn = c == '\r';
      if (c == 0) sawNul = true;
      if (!pendingReturn) Keep(password, c);
    }
  }
  bool failed = ferror(file) != 0;
  if (failed) problem += ": " + ErrnoWords(errno);
  WipeSecret(chunk, sizeof chunk);
  fclose(file);
  if (failed) return false;
  password.Chars[password.Length] = 0;
  problem.clear();
  return true;
}

}  // namespace

void AddPasswordOptions(TCommandLine& line, TPasswordSource& source) {
  AddSecret(line, "--password", source.Inline);
  AddValue(line, "--password-file", source.FileArgument);
}

std::string TakePasswordOptions(const TCommandLine& line, TPasswordSource& source) {
  size_t given = line.App.get_option("--password")->count() + line.App.get_option("--password-file")->count();
  if (given > 1) return "give one password: one --password or one --password-file";
  if (!source.FileArgument.empty()) source.File = PathFromUtf8(source.FileArgument);
  return "";
}

bool LoadPassword(TPasswordSource& source, TPassword& password, std::string& problem) {
  password.Length = 0;
  password.Cut = false;
  bool sawNul = false;
  if (source.Inline != nullptr) {
    for (const char* c = source.Inline; *c != 0; ++c) Keep(password, *c);
    password.Chars[password.Length] = 0;
    WipeSecret(source.Inline, strlen(source.Inline));
    source.Inline = nullptr;
    if (password.Length == 0) {
      problem = "--password needs a password that is not empty";
      return false;
    }
  } else {
    if (!ReadFirstLine(source, password, sawNul, problem)) return false;
    if (sawNul) {
      problem = "the first line of the password file " + source.FileArgument + " holds a NUL byte";
      return false;
    }
    if (password.Length == 0) {
      problem = "the first line of the password file " + source.FileArgument + " is empty";
      return false;
    }
  }
  NoteCut(password);
  return true;
}

bool AskNewPassword(TPassword& password, std::string& problem) {
  TPassword again;
  THiddenLine first, second;
  password.Length = 0;
  if (!ReadHiddenLine("Password: ", password.Chars, PasswordLimit, first) ||
      !ReadHiddenLine("Password again: ", again.Chars, PasswordLimit, second)) {
    problem = "no terminal to ask for the password on: give --password-file F";
    return false;
  }
  password.Length = first.Kept;
  password.Cut = first.Dropped > 0;
  password.Chars[password.Length] = 0;
  bool same = first.Kept == second.Kept && first.Dropped == second.Dropped &&
              memcmp(password.Chars, again.Chars, first.Kept) == 0;
  if (!same) {
    problem = "the two passwords differ";
    return false;
  }
  if (password.Length == 0) {
    problem = "the password is empty";
    return false;
  }
  NoteCut(password);
  return true;
}

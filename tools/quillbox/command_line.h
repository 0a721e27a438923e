// The command lines of the tool's commands, read by CLI11: options as `--opt value` or
// `--opt=value`, `--` before operands that start with '-', -h/--help, and every usage
// error as one line `quillbox COMMAND: problem` followed by the command's usage line. What
// each command takes, and what its values mean, stays with the command.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// A secret option's value (--password P) is never copied: the command line hands over the
// argument itself, which the command wipes once it has taken the password.
struct TSecretOption {
  std::string Name;          // "--password"
  char** Into = nullptr;     // where the argument goes
  CLI::Option* Option = nullptr;
};

struct TCommandLine {
  const char* Command;       // "pack": the prefix of every message
  CLI::App App;
  std::vector<std::string> ValueNames;  // every name of an option that takes a value
  std::vector<TSecretOption> Secrets;
  std::vector<std::string> Operands;    // what is not an option, in order
  bool Help = false;

  explicit TCommandLine(const char* command);
};

// One line per option. names as CLI11 spells them: "-o,--output", "--launch".
void AddFlag(TCommandLine& line, const char* names, bool& into);
void AddValue(TCommandLine& line, const char* names, std::string& into);
// An option that may be given again, one value each time (--version-info A --version-info B).
void AddValues(TCommandLine& line, const char* names, std::vector<std::string>& into);
void AddSecret(TCommandLine& line, const char* name, char*& into);

// Whether the option of that name was on the command line.
bool Given(const TCommandLine& line, const char* name);

// Reads the command's arguments (argv holds argc of them, after the command's name; UTF-8
// on every system). False when the command is to end at once with exit: 0 after printing
// its help for -h/--help, 1 after a usage error.
bool ReadCommandLine(TCommandLine& line, int argc, char** argv, int& exit);

// The value of --threads, for every command that takes it: a number from 1 to MaxThreads
// into threads and "", or the problem to report (threads untouched).
constexpr unsigned MaxThreads = 256;
std::string ThreadsProblem(const std::string& value, unsigned& threads);

// A command line that its command cannot take, found after reading it.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Prints `quillbox COMMAND: problem` and the command's usage line on stderr; returns 1.
int ReportUsageError(const char* command, const std::string& problem);

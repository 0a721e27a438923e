// What the two ways of packing share (from files and folders, and from an existing
// archive): paths in messages, the --launch rule, the stub, and the write through a
// temporary file. Defined in cmd_pack.cpp.
#pragma once
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

// A path as messages show it: names escaped as ShownName does, parts joined by the system's
// own separator (no name holds a '/', so none is mistaken for one).
std::string Shown(const std::filesystem::path& path);

// "1 entry", "2 entries".
std::string EntryCountWords(size_t count);

// What --launch compares: '\' as '/', letters raised as Windows raises them, so that the
// name the user types in UTF-8 meets the entry's true name before any recoding.
std::string LaunchKey(std::string name);

// The stub beside this program, else the launcher of this source tree's Windows build.
std::filesystem::path DefaultStub();
std::string ReadStub(const std::filesystem::path& path);

// Runs write into a temporary file beside the output, renamed into place only when whole;
// on any failure the temporary is removed and the output left as it was. Messages name the
// output: the temporary is nothing the user asked for. check, when given, judges the whole
// temporary file before the rename and throws to refuse it.
void WriteAtomically(const std::filesystem::path& output, const std::function<void(std::ostream&)>& write,
                     const std::function<void(const std::filesystem::path&)>& check = {});

// Called in a catch block: prints the failure being handled as pack's one-line error (a
// filesystem error as its path and the system's words) and returns the exit code, 1.
int ReportPackFailure();

// pack's options: one line each, what every value may be, and which options the two ways
// of packing take. What the values mean is for cmd_pack.cpp and pack_from.cpp.
#include "tools/quillbox/pack_options.h"

#include <algorithm>

#include "tools/quillbox/command_line.h"
#include "tools/quillbox/deflate_piece.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/package_writer.h"

namespace {


// The raw text of the options that are numbers, checked once the line is read.
struct TNumbers {
  // Held as typed: CheckOptions converts them only after testing their form, and quotes them
  // unchanged in its errors.
  std::string Level, Threads, Codepage, FromCodepage;
  std::string RunIn;  // --run-in, a word
};

// The limit on length keeps std::stoi within int (five digits give at most 99999), and the digit
// test refuses the empty text, signs and spaces, which std::stoi would throw on or quietly accept.
bool Digits(const std::string& v, size_t most) {
  return !v.empty() && v.size() <= most && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What pack --from copies as it is, so that these have nothing to act on.
const char* const FilesOnly[] = {"--store", "--level", "--threads", "--encrypt", "--password-file"};

// Stops at the first problem by throwing TUsageError, which ReadPackOptions turns into the exit
// code. Values are stored in o along the way, so after a throw o may be only partly filled.
void CheckOptions(const TCommandLine& line, const TNumbers& n, TPackOptions& o) {
  if (Given(line, "--password"))
    // The arguments are copied as strings, where a password could not be wiped.
    throw TUsageError("pack takes no --password: it asks on the terminal, or give --password-file F");
  // Refusing --encrypt and --password-file here means that the password check at the end only ever
  // concerns packing from PATHs.
  if (!o.From.empty()) {
    for (const char* option : FilesOnly)
      if (Given(line, option))
        throw TUsageError(std::string(option) + " does not apply to --from: the archive's entries are copied as they are");
    if (!o.Paths.empty())
      throw TUsageError("pack --from takes no PATH (" + ShownName(o.Paths[0]) + "): the entries come from the archive");
  }
  if (o.Output.empty()) throw TUsageError("-o OUT.exe is required");
  if (o.Launch.empty()) throw TUsageError("--launch NAME is required");
  // Together with the refusal of PATHs under --from, this leaves exactly one source of entries.
  if (o.From.empty() && o.Paths.empty()) throw TUsageError("no PATH to pack (or --from ARCHIVE.zip)");
  if (Given(line, "--level")) {
    // Digits must come first, since || then keeps std::stoi from seeing bad text: "100" fails on
    // its length, "13" on the range, and "12" passes.
    if (!Digits(n.Level, 2) || std::stoi(n.Level) > DeflateMaxLevel)
      throw TUsageError("--level takes a number from 0 to 12, not '" + ShownName(n.Level) + "'");
    o.Level = std::stoi(n.Level);
    if (o.Level > ZlibMaxLevel && !StrongLevelsAvailable())
      throw TUsageError("--level " + n.Level + " needs libdeflate, which this build lacks; levels 10 to 12 need the "
                        "Linux quillbox (0 to 9 work here)");
    // Level 0 is a valid choice, so the number alone cannot show that the option was given;
    // --store with --level 0 is refused through this flag.
    o.HaveLevel = true;
  }
  if (o.Store && o.HaveLevel) throw TUsageError("--store and --level exclude each other");
  if (Given(line, "--threads")) {
    // An empty string means that the text was accepted.
    std::string problem = ThreadsProblem(n.Threads, o.Threads);
    if (!problem.empty()) throw TUsageError(problem);
  }
  if (Given(line, "--codepage")) {
    // Zero is refused because RunPackFromCommand takes a Codepage of 0 to mean that none was
    // chosen. At the top, 65535 passes, 65536 fails the range and 100000 the length.
    if (!Digits(n.Codepage, 5) || std::stoi(n.Codepage) == 0 || std::stoi(n.Codepage) > 0xFFFF)
      throw TUsageError("--codepage takes the number of a code page, as 1252, not '" + ShownName(n.Codepage) + "'");
    o.Codepage = std::stoi(n.Codepage);
    o.HaveCodepage = true;
    // ReadPackOptions catches only TUsageError, so a PackError has to be turned into one or it
    // would escape to the caller.
    try {
      RequireCodepage(o.Codepage);
    } catch (const PackError& e) {
      throw TUsageError(e.what());
    }
  }
  if (Given(line, "--from-codepage")) {
    if (o.From.empty()) throw TUsageError("--from-codepage applies to the names of a --from ARCHIVE.zip");
    if (!Digits(n.FromCodepage, 5) || std::stoi(n.FromCodepage) == 0 || std::stoi(n.FromCodepage) > 0xFFFF)
      throw TUsageError("--from-codepage takes the number of a code page, as 1252, not '" + ShownName(n.FromCodepage) + "'");
    o.FromCodepage = std::stoi(n.FromCodepage);
    try {
      RequireCodepage(o.FromCodepage);
    } catch (const PackError& e) {
      throw TUsageError(e.what());
    }
  }
  if (Given(line, "--run-in")) {
    if (n.RunIn != "unpacked" && n.RunIn != "caller")
      throw TUsageError("--run-in takes unpacked or caller, not '" + ShownName(n.RunIn) + "'");
    // Assigned only when the option is given; otherwise the setting keeps its default.
    o.Identity.Settings.RunInUnpacked = n.RunIn == "unpacked";
  }
  if (!o.PasswordSource.FileArgument.empty()) {
    if (!o.Encrypt) throw TUsageError("--password-file is given, but not --encrypt");
    o.PasswordSource.File = PathFromUtf8(o.PasswordSource.FileArgument);
  }
}

}  // namespace

// Returns true only once o has passed every check; after a usage error exit holds the code to
// return.
bool ReadPackOptions(int argc, char** argv, TPackOptions& o, int& exit) {
  TCommandLine line("pack");
  TNumbers n;
  char* refusedPassword = nullptr;
  AddValue(line, "--from", o.From);
  AddValue(line, "-o,--output", o.Output);
  AddValue(line, "--launch", o.Launch);
  AddFlag(line, "--confirm", o.Confirm);
  AddValue(line, "--codepage", n.Codepage);
  AddValue(line, "--from-codepage", n.FromCodepage);
  AddValue(line, "--stub", o.Stub);
  AddValue(line, "--icon", o.Identity.IconPath);
  AddValues(line, "--version-info", o.Identity.VersionInfo);
  AddValue(line, "--title", o.Identity.Settings.Title);
  AddValue(line, "--prompt", o.Identity.Settings.Prompt);
  AddValue(line, "--args", o.Identity.Settings.Args);
  AddValue(line, "--run-in", n.RunIn);
  AddFlag(line, "--cache", o.Identity.Settings.Cache);
  AddFlag(line, "--store", o.Store);
  AddValue(line, "--level", n.Level);
  AddFlag(line, "--encrypt", o.Encrypt);
  AddValue(line, "--password-file", o.PasswordSource.FileArgument);
  // Registered only so that CheckOptions can refuse it with advice; the value itself is never
  // used.
  AddSecret(line, "--password", refusedPassword);
  AddValue(line, "--threads", n.Threads);
  if (!ReadCommandLine(line, argc, argv, exit)) return false;
  // Must precede CheckOptions, which tests Paths for both ways of packing.
  o.Paths = line.Operands;
  try {
    CheckOptions(line, n, o);
  } catch (const TUsageError& e) {
    exit = ReportUsageError("pack", e.what());
    return false;
  }
  return true;
}

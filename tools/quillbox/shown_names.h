// Entry names as list, test and extract show them: each entry's flags, made-by host and
// extra field are read from the package's central directory by the tool's own ZIP reader,
// beside the engine's entry table, and its name decoded by the rule the launcher follows.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sfxeng/entry.h"

struct TShownNames {
  // Per entry, the true name in UTF-8; empty where it cannot be decoded, and no entries at
  // all where the reader disagrees with the engine.
  std::vector<std::string> Names;
};

// The code page of names that carry no sign of theirs, when --codepage names none: the
// machine's ANSI code page on Windows, as the launcher reads them there; elsewhere APPNOTE's
// code page 437.
int DefaultNameCodepage();

// The value of --codepage N: "" with codepage set, or why it is not a code page that this
// system can read names in.
std::string NameCodepageProblem(const std::string& value, int& codepage);

// Takes "--codepage N" at argv[i] (moving i past its value): true when it was that option,
// with `problem` set when its value is not a code page this system can read.
bool TakeCodepageOption(int argc, char** argv, int& i, int& codepage, std::string& problem);

// The true names of the package's entries; count is the engine's entry count. A name under
// flag bit 11 is UTF-8, one with a Unicode Path field whose CRC holds is that field's, any
// other is in `codepage`.
TShownNames LoadShownNames(const char* package, int32_t count, int codepage);

// The entry's true name, as it is written to disk ('/' between folders); bytes that cannot
// be shown safely, or a name that cannot be decoded, escaped.
std::string ShownName(const TShownNames& names, int32_t index, const TZFItem& item);

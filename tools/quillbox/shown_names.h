// Entry names as list, test and extract show them: each entry's Unicode Path field is read
// from the package's central directory by the tool's own ZIP reader, beside the engine's
// entry table, and the name shown through DisplayName.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sfxeng/engine.h"

struct TShownNames {
  std::vector<std::string> Stored;  // per entry, empty when the reader disagrees with the engine
  std::vector<std::string> Extra;
};

// The names and extra fields of the package's entries; count is the engine's entry count.
// Where the reader cannot open the package as the engine did, the engine's names stand
// alone (shown escaped).
TShownNames LoadShownNames(const char* package, int32_t count);

// The entry's name: its Unicode Path name when that holds, else its escaped stored bytes.
std::string ShownName(const TShownNames& names, int32_t index, const TZFItem& item);

// The same name in the launcher's canonical form ('\' between folders, ASCII letters
// upper-cased), as the launcher will create it; bytes outside printable ASCII escaped.
std::string ShownCanonicalName(const TShownNames& names, int32_t index, const TZFItem& item);

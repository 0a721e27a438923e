// Entry names as list, test and extract show them: the engine decodes each name as the
// launcher does (flag bit 11, a Unicode Path field whose CRC holds, else the name code
// page); the tool chooses that code page and makes the name safe to show.
#pragma once
#include <string>

#include "sfxeng/engine.h"

// The code page of names that carry no sign of theirs, when --codepage names none: the
// machine's ANSI code page on Windows, as the launcher reads them there; elsewhere APPNOTE's
// code page 437.
int DefaultNameCodepage();

// The value of --codepage N: "" with codepage set, or why it is not a code page that this
// system can read names in.
std::string NameCodepageProblem(const std::string& value, int& codepage);

// The entry's true name as it is written to disk ('/' between folders), in its stored
// letter case; bytes that cannot be shown safely escaped.
std::string ShownEntryName(const TZFItem& item);

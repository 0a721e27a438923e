// Fixed-capacity UTF-16 text for what the launcher hands to the wide Windows functions: the
// boxes' texts and captions, the progress line, the started program's command line and paths.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// Room for a command line of a path, a setting's arguments (at most 1024 units) and the
// package's own arguments, and for a box of a sentence, a path and the system's reason.
constexpr int32_t WideCapacity = 4096;
struct TWideText {
  int32_t Length;
  WCHAR Chars[WideCapacity];
};

// Appends that do not fit leave the text cut at the capacity and report false.
void WideClear(TWideText& text);
bool WideAppend(TWideText& text, const WCHAR* chars, int32_t count);
bool WideAppendZ(TWideText& text, const WCHAR* chars);  // up to the first NUL
// Plain ASCII, such as the launcher's own sentences.
bool WideAppendAscii(TWideText& text, const char* ascii);
// The engine's and the file utilities' UTF-8 text (paths, entry names).
bool WideAppendNarrow(TWideText& text, const char* narrow);
// A number in decimal.
bool WideAppendNumber(TWideText& text, uint32_t number);
int32_t WideLength(const WCHAR* chars);

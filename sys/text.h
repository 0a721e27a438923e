// Small fixed-capacity text and heap string helpers for the launcher side (sys/, sfxeng/,
// launcher/), which must not pull in the standard library's strings or containers.
#pragma once
#include <stdint.h>

// A NUL-terminated text in a fixed buffer. Appends that do not fit leave the text cut at
// the capacity and report false, so callers that build paths can refuse a cut path.
constexpr int32_t TextCapacity = 2048;
struct TText {
  int32_t Length;
  char Chars[TextCapacity];
};

void TextClear(TText& text);
bool TextAppend(TText& text, const char* chars, int32_t count);
bool TextAppendZ(TText& text, const char* chars);  // up to the first NUL
bool TextAssignZ(TText& text, const char* chars);
bool TextEquals(const TText& text, const char* chars);

// Length of a NUL-terminated string, at most limit bytes.
int32_t CStrLength(const char* chars, int32_t limit);
// A heap copy of count bytes with a NUL behind them; "" (a shared empty literal) when
// count is 0; nullptr when the allocation fails. Released with HeapTextFree.
char* HeapTextCopy(const char* chars, int32_t count);
void HeapTextFree(char* chars);
void CopyBytes(void* target, const void* source, int32_t count);
void FillBytes(void* target, uint8_t value, int32_t count);

// Fixed-capacity texts and heap string copies for the launcher side, which keeps clear of
// the standard library's strings and containers.
#include "sys/text.h"

#include <stdlib.h>
#include <string.h>

namespace {
// What HeapTextCopy hands out for an empty copy; HeapTextFree knows not to free it.
char EmptyText[1] = {0};
}  // namespace

void TextClear(TText& text) {
  text.Length = 0;
  text.Chars[0] = 0;
}

bool TextAppend(TText& text, const char* chars, int32_t count) {
  if (count <= 0) return count == 0;
  int32_t room = TextCapacity - 1 - text.Length;
  int32_t taken = count < room ? count : room;
  CopyBytes(text.Chars + text.Length, chars, taken);
  text.Length += taken;
  text.Chars[text.Length] = 0;
  return taken == count;
}

bool TextAppendZ(TText& text, const char* chars) {
  // One more than fits, so that a text too long to append is noticed.
  return TextAppend(text, chars, CStrLength(chars, TextCapacity));
}

bool TextAssignZ(TText& text, const char* chars) {
  TextClear(text);
  return TextAppendZ(text, chars);
}

bool TextEquals(const TText& text, const char* chars) {
  int32_t length = CStrLength(chars, text.Length + 1);
  if (length != text.Length) return false;
  for (int32_t i = 0; i < length; ++i) {
    if (text.Chars[i] != chars[i]) return false;
  }
  return true;
}

int32_t CStrLength(const char* chars, int32_t limit) {
  int32_t length = 0;
  while (length < limit && chars[length] != 0) ++length;
  return length;
}

char* HeapTextCopy(const char* chars, int32_t count) {
  if (count <= 0) return EmptyText;
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(count) + 1));
  if (copy == nullptr) return nullptr;
  CopyBytes(copy, chars, count);
  copy[count] = 0;
  return copy;
}

void HeapTextFree(char* chars) {
  if (chars != nullptr && chars != EmptyText) free(chars);
}

void CopyBytes(void* target, const void* source, int32_t count) {
  if (count > 0) memmove(target, source, static_cast<size_t>(count));
}

void FillBytes(void* target, uint8_t value, int32_t count) {
  if (count > 0) memset(target, value, static_cast<size_t>(count));
}

// The launcher's UTF-16 text buffers and the conversions into them.
#include "launcher/wide_text.h"

#include "sys/wide_path.h"

void WideClear(TWideText& text) {
  text.Length = 0;
  text.Chars[0] = 0;
}

bool WideAppend(TWideText& text, const WCHAR* chars, int32_t count) {
  bool fits = count <= WideCapacity - 1 - text.Length;
  if (!fits) count = WideCapacity - 1 - text.Length;
  for (int32_t i = 0; i < count; ++i) text.Chars[text.Length + i] = chars[i];
  text.Length += count;
  text.Chars[text.Length] = 0;
  return fits;
}

int32_t WideLength(const WCHAR* chars) {
  int32_t length = 0;
  while (chars[length] != 0) ++length;
  return length;
}

bool WideAppendZ(TWideText& text, const WCHAR* chars) { return WideAppend(text, chars, WideLength(chars)); }

bool WideAppendAscii(TWideText& text, const char* ascii) {
  bool fits = true;
  for (; *ascii != 0 && fits; ++ascii) {
    WCHAR unit = static_cast<WCHAR>(static_cast<uint8_t>(*ascii));
    fits = WideAppend(text, &unit, 1);
  }
  return fits;
}

bool WideAppendNarrow(TWideText& text, const char* narrow) {
  // The conversion writes the NUL where the text ends; a text that is not UTF-8 or does not
  // fit leaves the text as it was.
  if (!Utf8ToWide(narrow, text.Chars + text.Length, WideCapacity - text.Length)) {
    text.Chars[text.Length] = 0;
    return false;
  }
  text.Length += WideLength(text.Chars + text.Length);
  return true;
}

bool WideAppendNumber(TWideText& text, uint32_t number) {
  WCHAR digits[10];
  int32_t count = 0;
  do {
    digits[9 - count++] = static_cast<WCHAR>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  return WideAppend(text, digits + 10 - count, count);
}

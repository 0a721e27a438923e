// The launcher's UTF-16 text buffers and the conversions into them.
#include "launcher/wide_text.h"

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
  int32_t room = WideCapacity - text.Length;
  // The count includes the NUL, which lands where the text ends.
  int32_t written = MultiByteToWideChar(CP_ACP, 0, narrow, -1, text.Chars + text.Length, room);
  if (written <= 0) {
    text.Chars[text.Length] = 0;
    return false;
  }
  text.Length += written - 1;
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

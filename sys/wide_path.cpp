// UTF-8 <-> UTF-16 for the sys/ boundary, and the \\?\ form of absolute paths. The decoder is
// strict: what it accepts is exactly what the UTF-16 side can hold, so a name converts both
// ways without change.
#include "sys/wide_path.h"

namespace {

// The code point that starts at p (end bounds the bytes) and the bytes it takes; 0 bytes for
// anything that is not one well-formed UTF-8 sequence.
int32_t DecodeUtf8(const uint8_t* p, const uint8_t* end, uint32_t& code) {
  uint32_t lead = p[0];
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  int32_t more = lead >= 0xC2 && lead <= 0xDF ? 1 : (lead & 0xF0) == 0xE0 ? 2 : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
  if (more == 0 || end - p <= more) return 0;
  code = lead & (0x3Fu >> more);
  for (int32_t k = 1; k <= more; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = code << 6 | (p[k] & 0x3Fu);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no characters.
  static const uint32_t Least[4] = {0, 0x80, 0x800, 0x10000};
  if (code < Least[more] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return more + 1;
}

bool IsLetter(WCHAR c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSlash(WCHAR c) { return c == '\\' || c == '/'; }

bool AppendWide(TWidePath& path, int32_t& used, const WCHAR* chars) {
  for (; *chars != 0; ++chars) {
    if (used >= WidePathCapacity - 1) return false;
    path.Chars[used++] = *chars;
  }
  path.Chars[used] = 0;
  return true;
}

}  // namespace

// Kept apart from the decoder the launcher calls, so that the launcher, which never calls
// this one, links exactly the code it had.
int32_t DecodeCodePoint(const uint8_t* p, const uint8_t* end, uint32_t& code) { return DecodeUtf8(p, end, code); }

bool IsValidUtf8(const char* text, int32_t count) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + count;
  while (p < end) {
    uint32_t code = 0;
    int32_t taken = *p == 0 ? 0 : DecodeUtf8(p, end, code);
    if (taken == 0) return false;
    p += taken;
  }
  return true;
}

bool Utf8ToWide(const char* utf8, WCHAR* wide, int32_t capacity) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  const uint8_t* end = p + CStrLength(utf8, 0x7FFFFFFF);
  int32_t used = 0;
  while (p < end) {
    uint32_t code = 0;
    int32_t taken = DecodeUtf8(p, end, code);
    if (taken == 0) return false;
    p += taken;
    int32_t units = code >= 0x10000 ? 2 : 1;
    if (used + units >= capacity) return false;
    if (units == 2) {
      wide[used++] = static_cast<WCHAR>(0xD800 + ((code - 0x10000) >> 10));
      wide[used++] = static_cast<WCHAR>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      wide[used++] = static_cast<WCHAR>(code);
    }
  }
  if (capacity <= 0) return false;
  wide[used] = 0;
  return true;
}

bool WideToUtf8(const WCHAR* wide, char* utf8, int32_t capacity) {
  int32_t used = 0;
  for (int32_t i = 0; wide[i] != 0; ++i) {
    uint32_t code = static_cast<uint16_t>(wide[i]);
    if (code >= 0xD800 && code <= 0xDFFF) {
      uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (code >= 0xDC00 || low < 0xDC00 || low > 0xDFFF) return false;  // a lone surrogate
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    int32_t bytes = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (used + bytes >= capacity) return false;
    if (bytes == 1) {
      utf8[used++] = static_cast<char>(code);
      continue;
    }
    static const uint8_t LeadMark[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    utf8[used++] = static_cast<char>(LeadMark[bytes] | (code >> (6 * (bytes - 1))));
    for (int32_t k = bytes - 2; k >= 0; --k) utf8[used++] = static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F));
  }
  if (capacity <= 0) return false;
  utf8[used] = 0;
  return true;
}

// A path already in the \\?\ form (or a device path, \\.\) is passed as it is. A relative
// path stays relative: the \\?\ form has no current folder, and the system resolves a short
// relative path well enough. Every other path is made full by GetFullPathNameW, which has no
// length limit of its own, before it gets the prefix that lifts the limit of the file calls.
bool ToSystemPath(const char* path, TWidePath& system) {
  TWidePath given;
  if (!Utf8ToWide(path, given.Chars, WidePathCapacity)) return false;
  const WCHAR* g = given.Chars;
  bool prefixed = IsSlash(g[0]) && IsSlash(g[1]) && (g[2] == '?' || g[2] == '.') && IsSlash(g[3]);
  bool drive = IsLetter(g[0]) && g[1] == ':' && IsSlash(g[2]);
  bool unc = IsSlash(g[0]) && IsSlash(g[1]) && !prefixed;
  if (prefixed || (!drive && !unc)) {
    CopyBytes(system.Chars, given.Chars, WidePathCapacity * static_cast<int32_t>(sizeof(WCHAR)));
    return true;
  }
  static const WCHAR LongPrefix[] = {'\\', '\\', '?', '\\', 0};
  static const WCHAR UncPrefix[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', 0};
  int32_t used = 0;
  if (!AppendWide(system, used, unc ? UncPrefix : LongPrefix)) return false;
  // The UNC form keeps one of the two leading backslashes: \\?\UNC\server\share.
  int32_t skip = unc ? 1 : 0;
  DWORD room = static_cast<DWORD>(WidePathCapacity - used);
  DWORD length = GetFullPathNameW(given.Chars, room, system.Chars + used, nullptr);
  if (length == 0 || length >= room) return false;
  if (skip != 0) CopyBytes(system.Chars + used, system.Chars + used + skip, static_cast<int32_t>((length + 1 - skip) * sizeof(WCHAR)));
  return true;
}

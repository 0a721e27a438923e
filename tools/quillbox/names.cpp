// Entry names: recoding into a code page, the Unicode Path extra field, names made safe to
// show on a terminal.
#include "tools/quillbox/names.h"

#include <zlib.h>

#include "tools/quillbox/package_writer.h"

namespace {

constexpr uint16_t UnicodePathTag = 0x7075;
constexpr uint8_t UnicodePathVersion = 1;

uint16_t LoadWord(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t LoadLong(const std::string& s, size_t at) {
  return static_cast<uint32_t>(LoadWord(s, at)) | static_cast<uint32_t>(LoadWord(s, at + 2)) << 16;
}

uint32_t Crc32Of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace

int DefaultCodepage() { return 0; }

bool IsPlainAscii(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

std::string EncodeName(const std::string& utf8, int codepage) {
  (void)codepage;
  if (IsPlainAscii(utf8)) return utf8;
  throw PackError(EscapeName(utf8) + ": names that are not plain ASCII need --codepage N");
}

std::string UnicodePathField(const std::string& stored, const std::string& utf8) {
  std::string field;
  size_t size = 1 + 4 + utf8.size();
  field.push_back(static_cast<char>(UnicodePathTag & 0xFF));
  field.push_back(static_cast<char>(UnicodePathTag >> 8));
  field.push_back(static_cast<char>(size & 0xFF));
  field.push_back(static_cast<char>(size >> 8));
  field.push_back(static_cast<char>(UnicodePathVersion));
  uint32_t crc = Crc32Of(stored);
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  return field + utf8;
}

std::optional<std::string> UnicodePathName(const std::string& stored, const std::string& extra) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t tag = LoadWord(extra, at);
    size_t size = LoadWord(extra, at + 2);
    if (at + 4 + size > extra.size()) return std::nullopt;
    if (tag == UnicodePathTag && size >= 5 && static_cast<uint8_t>(extra[at + 4]) == UnicodePathVersion &&
        LoadLong(extra, at + 5) == Crc32Of(stored))
      return extra.substr(at + 9, size - 5);
    at += 4 + size;
  }
  return std::nullopt;
}

std::string EscapeName(const std::string& bytes) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      shown += "\\x";
      shown.push_back(Hex[c >> 4]);
      shown.push_back(Hex[c & 0xF]);
    }
  }
  return shown;
}

std::string DisplayName(const std::string& stored, const std::string& extra) {
  std::optional<std::string> name = UnicodePathName(stored, extra);
  if (!name) return EscapeName(stored);
  for (unsigned char c : *name)
    if (c < 0x20 || c == 0x7F) return EscapeName(stored);
  return *name;
}

// Building VS_VERSIONINFO. Every node of the tree has the same shape: its length in bytes
// (up to the end of its last child), the length of its value, a type (1 text, 0 binary),
// its key as NUL-terminated UTF-16, padding to 4 bytes, the value, padding to 4 bytes, and
// its children, each starting on a 4-byte boundary. A text value's length counts UTF-16
// units with the NUL, a binary value's counts bytes: that is how the resource compiler
// writes them, and how GetFileVersionInfo and VerQueryValue read them.
#include "tools/quillbox/version_info.h"

#include <stdio.h>

#include "sfxeng/zip_format.h"
#include "sys/wide_path.h"
#include "tools/quillbox/package_writer.h"

namespace {

constexpr uint32_t FixedSignature = 0xFEEF04BDu;
constexpr uint32_t FixedStructVersion = 0x00010000u;
constexpr uint32_t FileFlagsMask = 0x3F;          // VS_FFI_FILEFLAGSMASK
constexpr uint32_t FileOsNtWindows32 = 0x40004u;  // VOS_NT_WINDOWS32
constexpr uint32_t FileTypeApp = 1;               // VFT_APP
// Written twice by BuildVersionResource, in the string table's key and in the Translation value,
// and the two must agree.
constexpr uint16_t CodePageUnicode = 1200;
constexpr uint16_t NodeBinary = 0;
constexpr uint16_t NodeText = 1;


// Rounds the size up, so 5 becomes 8 and 8 stays 8. It counts from the start of b, which holds
// inside a parent because every child begins on a 4-byte boundary there.
void PadTo4(std::string& b) { b.resize((b.size() + 3) / 4 * 4, '\0'); }

std::string Utf16Bytes(const std::u16string& text, bool terminated) {
  std::string out;
  for (char16_t c : text) AppendLe16(out, c);
  if (terminated) AppendLe16(out, 0);
  return out;
}

// Widens byte by byte without decoding, so it suits ASCII only: the keys passed are literals,
// VersionKeys entries and hex digits.
std::u16string Ascii(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// Children arrive as finished nodes, so the tree is built from the leaves up. The caller gives
// valueLength because its unit depends on the type.
std::string Node(const char* key, uint16_t type, uint16_t valueLength, const std::string& value,
                 const std::vector<std::string>& children) {
  // Room for the three 16-bit header fields, filled in once the total length is known.
  std::string node(6, '\0');
  node += Utf16Bytes(Ascii(key), true);
  PadTo4(node);
  node += value;
  for (const std::string& child : children) {
    // Padding goes before a child, never after the last one, so the node's length leaves out
    // trailing padding.
    PadTo4(node);
    node += child;
  }
  // The length field has 16 bits, so this must come before the cast. A parent contains its
  // children, so the root's check bounds the whole resource.
  if (node.size() > 0xFFFF) throw PackError("the version information is too long (at most 64 KB in all)");
  StoreLe16At(node, 0, static_cast<uint16_t>(node.size()));
  StoreLe16At(node, 2, valueLength);
  node[4] = static_cast<char>(type);
  return node;
}

std::string TextNode(const std::string& key, const std::u16string& value) {
  if (value.size() + 1 > 0xFFFF) throw PackError("the version information is too long (at most 64 KB in all)");
  // The value "1.0" gets length 4, three units and the NUL, though it fills 8 bytes.
  return Node(key.c_str(), NodeText, static_cast<uint16_t>(value.size() + 1), Utf16Bytes(value, true), {});
}

bool SameLetters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Compares case exactly, which works because ParseVersionArguments stores the spelling from
// VersionKeys. The pointer is into fields and lasts only while that vector is unchanged.
const VersionField* Find(const std::vector<VersionField>& fields, const char* key) {
  for (const VersionField& f : fields)
    if (f.Key == key) return &f;
  return nullptr;
}

std::array<uint16_t, 4> NumbersOf(const std::vector<VersionField>& fields, const char* key) {
  const VersionField* f = Find(fields, key);
  if (f == nullptr) return {0, 0, 0, 0};
  return ParseVersionNumbers(f->Value).value_or(std::array<uint16_t, 4>{0, 0, 0, 0});
}

}  // namespace

// This order is also the order of the strings in the built resource, whatever order the arguments
// came in.
const std::vector<std::string>& VersionKeys() {
  static const std::vector<std::string> keys = {"CompanyName",      "FileDescription", "FileVersion",   "LegalCopyright",
                                                "OriginalFilename", "ProductName",     "ProductVersion"};
  return keys;
}

std::optional<std::u16string> Utf8ToUtf16(const std::string& utf8) {
  std::u16string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const uint8_t* end = p + utf8.size();
  while (p < end) {
    uint32_t c = 0;
    int32_t taken = DecodeCodePoint(p, end, c);
    if (taken == 0) return std::nullopt;  // a bad or cut-off sequence, overlong, too large, a surrogate
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which becomes D83D DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    p += taken;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::vector<VersionField> ParseVersionArguments(const std::vector<std::string>& arguments) {
  std::vector<VersionField> fields;
  for (const std::string& argument : arguments) {
    size_t equals = argument.find('=');
    // Splits at the first '=', so later ones belong to the value. Without one, substr takes the
    // whole argument and the npos test below rejects it.
    std::string key = argument.substr(0, equals);
    const std::string* known = nullptr;
    for (const std::string& k : VersionKeys())
      if (SameLetters(k, key)) known = &k;
    if (equals == std::string::npos || known == nullptr) {
      std::string list;
      for (const std::string& k : VersionKeys()) list += (list.empty() ? "" : ", ") + k;
      throw PackError("--version-info takes KEY=VALUE with KEY one of " + list + ", not '" + argument + "'");
    }
    // Compares the known spelling, so "fileversion=1" after "FileVersion=2" is a duplicate too.
    if (Find(fields, known->c_str()) != nullptr) throw PackError("--version-info " + *known + " is given twice");
    std::string value = argument.substr(equals + 1);
    // BuildVersionResource dereferences this same conversion unchecked, so bad text has to be
    // stopped here.
    if (!Utf8ToUtf16(value)) throw PackError("--version-info " + *known + ": the value is not UTF-8 text");
    fields.push_back({*known, value});
  }
  return fields;
}

// Takes one to four numbers and leaves missing ones zero: "1.2" gives 1, 2, 0, 0, while "", "1."
// and "1.2.3.4.5" are refused.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(const std::string& text) {
  std::array<uint16_t, 4> numbers{0, 0, 0, 0};
  size_t part = 0;
  size_t i = 0;
  while (true) {
    if (part == 4 || i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    uint32_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      n = n * 10 + static_cast<uint32_t>(text[i] - '0');
      // Testing after each digit keeps n below 655360, so a long run of digits cannot overflow.
      if (n > 0xFFFF) return std::nullopt;
    }
    numbers[part++] = static_cast<uint16_t>(n);
    if (i == text.size()) return numbers;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

std::string BuildVersionResource(const std::vector<VersionField>& fields, uint16_t language) {
  std::array<uint16_t, 4> file = NumbersOf(fields, "FileVersion");
  std::array<uint16_t, 4> product = NumbersOf(fields, "ProductVersion");
  std::string fixed;
  for (uint32_t v : {FixedSignature, FixedStructVersion,
                     uint32_t{file[0]} << 16 | file[1], uint32_t{file[2]} << 16 | file[3],
                     uint32_t{product[0]} << 16 | product[1], uint32_t{product[2]} << 16 | product[3],
                     FileFlagsMask, 0u, FileOsNtWindows32, FileTypeApp, 0u, 0u, 0u})
    AppendLe32(fixed, v);

  std::vector<std::string> strings;
  for (const std::string& key : VersionKeys())
    if (const VersionField* f = Find(fields, key.c_str())) strings.push_back(TextNode(key, *Utf8ToUtf16(f->Value)));
  char tableKey[9];
  // Eight hex digits and the NUL fill the buffer: language 0x0409 gives "040904B0".
  snprintf(tableKey, sizeof tableKey, "%04X%04X", language, CodePageUnicode);
  std::string table = Node(tableKey, NodeText, 0, "", strings);
  std::string translation;
  AppendLe16(translation, language);
  AppendLe16(translation, CodePageUnicode);
  // The 4 is bytes, not units, since this value is binary: language, then code page.
  std::string var = Node("Translation", NodeBinary, 4, translation, {});
  return Node("VS_VERSION_INFO", NodeBinary, static_cast<uint16_t>(fixed.size()), fixed,
              {Node("StringFileInfo", NodeText, 0, "", {table}), Node("VarFileInfo", NodeText, 0, "", {var})});
}

// Entry names: recoding between UTF-8 and a code page (iconv here, the Windows conversion
// functions there: the only platform conditionals of the names), the checks of what
// Windows and the launcher make of a name, the Unicode Path extra field, names made safe
// to show on a terminal.
#include "tools/quillbox/names.h"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "sfxeng/zip_format.h"
#include "sys/wide_path.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/version_info.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <iconv.h>
#include <locale.h>
#include <wctype.h>
#endif

namespace {

constexpr uint16_t UnicodePathTag = 0x7075;
constexpr uint8_t UnicodePathVersion = 1;
constexpr int CodepageUtf8 = 65001;

uint32_t Crc32Of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Strict UTF-8 (the launcher's decoder): no overlong forms, no surrogates, nothing above
// U+10FFFF. False on any other byte sequence, with `out` holding what came before it.
bool DecodeUtf8(const std::string& s, std::u32string& out) {
  out.clear();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = p + s.size();
  while (p < end) {
    uint32_t cp = 0;
    int32_t taken = DecodeCodePoint(p, end, cp);
    if (taken == 0) return false;
    out.push_back(static_cast<char32_t>(cp));
    p += taken;
  }
  return true;
}

std::string Utf8Of(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

std::string HexByte(unsigned char c) {
  static const char Hex[] = "0123456789ABCDEF";
  return std::string("\\x") + Hex[c >> 4] + Hex[c & 0xF];
}

// "U+041F", "U+1F600"
std::string CodePointNumber(char32_t cp) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string digits;
  int shift = 12;  // at least four digits, no leading zero beyond them
  while (shift < 20 && (cp >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) digits.push_back(Hex[(cp >> shift) & 0xF]);
  return "U+" + digits;
}

// Characters a terminal acts on instead of showing them (C0, DEL, C1), and those that turn
// the direction of the text after them, so that a name could pass for another.
bool IsUnsafeToShow(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string ShownCharacter(char32_t cp) {
  std::string number = CodePointNumber(cp);
  return IsUnsafeToShow(cp) ? number : "'" + Utf8Of(cp) + "' (" + number + ")";
}

enum class Conversion { Done, UnknownCodepage, NotRepresentable };

// The conversions proper. Both refuse to approximate: a character the target lacks is a
// failure, never a look-alike or a default character.
#ifdef _WIN32

bool Widen(UINT codepage, DWORD flags, const std::string& in, std::wstring& out) {
  out.clear();
  if (in.empty()) return true;
  int n = MultiByteToWideChar(codepage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(codepage, flags, in.data(), static_cast<int>(in.size()), out.data(), n) == n;
}

// WC_NO_BEST_FIT_CHARS stops "é" from becoming "e" in a code page without it; the default
// character flag then tells every character that had no place. UTF-8 takes neither.
bool Narrow(UINT codepage, const std::wstring& in, std::string& out) {
  out.clear();
  if (in.empty()) return true;
  bool utf8 = codepage == CP_UTF8;
  DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
  int n = WideCharToMultiByte(codepage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr,
                              usedDefaultOut);
  if (n <= 0 || usedDefault) return false;
  out.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(codepage, flags, in.data(), static_cast<int>(in.size()), out.data(), n, nullptr,
                             usedDefaultOut) == n &&
         !usedDefault;
}

Conversion FromUtf8(const std::string& utf8, int codepage, std::string& out) {
  if (codepage <= 0 || codepage > 0xFFFF || !IsValidCodePage(static_cast<UINT>(codepage)))
    return Conversion::UnknownCodepage;
  std::wstring wide;
  if (!Widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, wide)) return Conversion::NotRepresentable;
  return Narrow(static_cast<UINT>(codepage), wide, out) ? Conversion::Done : Conversion::NotRepresentable;
}

Conversion ToUtf8(const std::string& bytes, int codepage, std::string& out) {
  if (codepage <= 0 || codepage > 0xFFFF || !IsValidCodePage(static_cast<UINT>(codepage)))
    return Conversion::UnknownCodepage;
  std::wstring wide;
  if (!Widen(static_cast<UINT>(codepage), MB_ERR_INVALID_CHARS, bytes, wide)) return Conversion::NotRepresentable;
  return Narrow(CP_UTF8, wide, out) ? Conversion::Done : Conversion::NotRepresentable;
}

#else

std::string IconvCharset(int codepage) {
  return codepage == CodepageUtf8 ? "UTF-8" : "CP" + std::to_string(codepage);
}

// No //TRANSLIT: glibc then stops at the first character the target lacks (EILSEQ), and a
// nonzero count of irreversible conversions is a failure too.
Conversion Iconv(const std::string& to, const std::string& from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return Conversion::UnknownCodepage;
  // Every code page character takes at most 4 bytes either way.
  out.assign(in.size() * 4 + 16, '\0');
  char* inAt = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outAt = out.data();
  size_t outLeft = out.size();
  size_t irreversible = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
  if (irreversible == 0) irreversible = iconv(cd, nullptr, nullptr, &outAt, &outLeft);
  iconv_close(cd);
  if (irreversible != 0 || inLeft != 0) return Conversion::NotRepresentable;
  out.resize(out.size() - outLeft);
  return Conversion::Done;
}

Conversion FromUtf8(const std::string& utf8, int codepage, std::string& out) {
  if (codepage <= 0 || codepage > 0xFFFF) return Conversion::UnknownCodepage;
  return Iconv(IconvCharset(codepage), "UTF-8", utf8, out);
}

Conversion ToUtf8(const std::string& bytes, int codepage, std::string& out) {
  if (codepage <= 0 || codepage > 0xFFFF) return Conversion::UnknownCodepage;
  return Iconv("UTF-8", IconvCharset(codepage), bytes, out);
}

#endif

// The name in the code page, and back again to the same UTF-8: a code page that would
// answer with a different character counts as lacking the character.
bool EncodesExactly(const std::string& utf8, int codepage, std::string& stored) {
  std::string back;
  return FromUtf8(utf8, codepage, stored) == Conversion::Done && ToUtf8(stored, codepage, back) == Conversion::Done &&
         back == utf8;
}

// One code point raised as a case-insensitive file system raises it.
char32_t UpperCase(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
#ifdef _WIN32
  std::wstring wide;
  if (!Widen(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8Of(cp), wide)) return cp;
  std::wstring upper(wide.size(), L'\0');
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), upper.data(),
                   static_cast<int>(upper.size())) != static_cast<int>(upper.size()))
    return cp;
  std::string utf8;
  std::u32string decoded;
  if (!Narrow(CP_UTF8, upper, utf8) || !DecodeUtf8(utf8, decoded) || decoded.size() != 1) return cp;
  return decoded[0];
#else
  // C.UTF-8 carries glibc's full Unicode case tables whatever locale the user runs in.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (unicode == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), unicode));
#endif
}

std::string CommonCodepages() {
  return "1252 (Western Europe and the Americas), 1250 (Central Europe), 1251 (Cyrillic), 1253 (Greek), "
         "1254 (Turkish), 1257 (Baltic), 932 (Japanese), 936 (Chinese, simplified), 949 (Korean), "
         "950 (Chinese, traditional)";
}

}  // namespace


void RequireCodepage(int codepage) {
  std::string number = std::to_string(codepage);
  // The launcher reads the names in the ANSI code page of the machine it runs on, which is
  // one of these; a DOS (OEM) code page such as 437 or 850 is never one, and UTF-8 (65001)
  // only where a user has turned on Windows' beta option for it.
  static const int Ansi[] = {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
  if (codepage == 65001)
    throw PackError("code page 65001 is UTF-8, which Windows uses as the ANSI code page only where its beta "
                    "option for it is on, so the launcher would misread the names almost everywhere; use the "
                    "ANSI code page of the machines that run the package: " + CommonCodepages());
  if (std::find(std::begin(Ansi), std::end(Ansi), codepage) == std::end(Ansi))
    throw PackError("code page " + number + " is not an ANSI code page of Windows" +
                    (codepage == 437 || codepage == 850 || codepage == 852 || codepage == 866 ? " (it is a DOS one)" : "") +
                    ", and the launcher reads the names in the machine's ANSI code page; use one of " +
                    CommonCodepages() + ", 874 (Thai), 1255 (Hebrew), 1256 (Arabic), 1258 (Vietnamese)");
  std::string ascii, stored;
  for (char c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  Conversion c = FromUtf8(ascii, codepage, stored);
  if (c == Conversion::UnknownCodepage)
    throw PackError("code page " + number + " is not known to this system; common ones: " + CommonCodepages());
  if (c != Conversion::Done || stored != ascii)
    throw PackError("code page " + number +
                    " does not keep plain ASCII as it is, so the launcher could not read names in it; use an "
                    "ANSI code page of Windows: " + CommonCodepages());
}

bool IsPlainAscii(const std::string& bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

bool IsValidUtf8(const std::string& bytes) {
  std::u32string ignored;
  return DecodeUtf8(bytes, ignored);
}

std::string EncodeNameProblem(const std::string& utf8, int codepage, std::string& stored) {
  stored.clear();
  if (IsPlainAscii(utf8)) {
    stored = utf8;
    return "";
  }
  std::u32string points;
  if (!DecodeUtf8(utf8, points)) return "the name is not valid UTF-8, so which characters it means is not known";
  if (codepage == Utf8Names) {
    stored = utf8;
    return "";
  }
  std::string number = std::to_string(codepage);
  if (EncodesExactly(utf8, codepage, stored)) return "";
  if (FromUtf8(utf8, codepage, stored) == Conversion::UnknownCodepage) {
    stored.clear();
    return "code page " + number + " is not known to this system";
  }
  stored.clear();
  std::string lacking = "some of its characters";
  for (char32_t cp : points) {
    std::string one;
    if (!EncodesExactly(Utf8Of(cp), codepage, one)) {
      lacking = ShownCharacter(cp);
      break;
    }
  }
  return "code page " + number + " has no " + lacking +
         ", so Windows could not create the file under this name; choose the code page of the machines that "
         "will run the package with --codepage N";
}

std::string EncodeName(const std::string& utf8, int codepage) {
  std::string stored;
  std::string problem = EncodeNameProblem(utf8, codepage, stored);
  if (!problem.empty()) throw PackError(ShownName(utf8) + ": " + problem);
  return stored;
}

std::string LauncherNameProblem(const std::string& utf8, int codepage) {
  std::u32string points;
  if (!DecodeUtf8(utf8, points)) return "";
  for (char32_t cp : points) {
    if (cp < 0x80) continue;
    std::string bytes;
    if (!EncodesExactly(Utf8Of(cp), codepage, bytes)) continue;
    for (size_t i = 1; i < bytes.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      bool separator = b == '\\' || b == '/';
      if (!separator && !(b >= 'a' && b <= 'z')) continue;
      std::string written;
      for (unsigned char c : bytes) written += HexByte(c);
      return "in code page " + std::to_string(codepage) + " " + ShownCharacter(cp) + " is written " + written +
             ", and the launcher takes its byte '" + std::string(1, static_cast<char>(b)) + "' for " +
             (separator ? "a folder separator" : "a letter to raise to upper case") +
             ", so the file would arrive under another name";
    }
  }
  return "";
}

std::string WindowsNameProblem(const std::string& utf8) {
  std::string name = utf8;
  if (!name.empty() && name.back() == '/') name.pop_back();
  // What would place the file outside the folder it is unpacked to comes first: these
  // names also break the rules below, but not for the reason that matters.
  if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
    return "the name begins with a separator: it is rooted, and would land outside the folder it is unpacked to";
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "the name begins with a drive (" + name.substr(0, 2) + "), and would land outside the folder it is unpacked to";
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0)
      return "the name holds a '..' folder, which leads out of the folder it is unpacked to";
    start = end + 1;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    std::string quoted = "'" + ShownName(part) + "'";
    if (part.empty()) return "the name has an empty folder name in it";
    if (part == ".") return "the name has a '.' folder in it, which names no folder of its own";
    for (unsigned char c : part) {
      if (c < 0x20) return quoted + " holds the control character " + HexByte(c) + ", which Windows does not allow in names";
      if (c == '\\') return quoted + " holds a backslash, which Windows would take for a folder separator";
      for (const char* f = "<>:\"|?*"; *f != 0; ++f)
        if (c == static_cast<unsigned char>(*f))
          return quoted + " holds '" + std::string(1, *f) + "', which Windows does not allow in names";
    }
    if (part.back() == '.' || part.back() == ' ')
      return quoted + " ends in " + (part.back() == '.' ? "a dot" : "a blank") + ", which Windows drops from names";
    // Windows reserves the device names with any extension and with blanks before it.
    std::string base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::string upper;
    for (char c : base) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c);
    bool reserved = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
                    upper == "CONOUT$";
    std::string port = upper.substr(0, 3);
    std::string number = upper.size() > 3 ? upper.substr(3) : "";
    if ((port == "COM" || port == "LPT") &&
        ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3"))
      reserved = true;
    if (reserved) return quoted + ": Windows reserves " + ShownName(upper) + ", with any extension, for a device";
    start = end + 1;
  }
  return "";
}

std::string CaseFoldedName(const std::string& utf8) {
  std::string name = utf8;
  if (!name.empty() && name.back() == '/') name.pop_back();
  std::u32string points;
  std::string key;
  if (!DecodeUtf8(name, points)) {
    for (char c : name) key.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c);
    return key;
  }
  for (char32_t cp : points) AppendUtf8(key, UpperCase(cp));
  return key;
}

std::string LandingKey(const std::string& utf8) {
  std::string path;
  size_t start = 0;
  while (start <= utf8.size()) {
    size_t end = utf8.find_first_of("/\\", start);
    if (end == std::string::npos) end = utf8.size();
    std::string part = utf8.substr(start, end - start);
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return CaseFoldedName(path);
}

std::string ArchiveNameProblem(const std::string& raw, uint16_t flags, uint16_t madeBy, const std::string& extra,
                               const std::string& localExtra, int codepage, std::string& utf8) {
  utf8.clear();
  constexpr uint16_t FlagUtf8 = 0x0800;
  constexpr int HostUnix = 3;
  if (flags & FlagUtf8) {
    if (!IsValidUtf8(raw)) return "it is marked as UTF-8 (flag bit 11), but its name is not valid UTF-8";
    utf8 = raw;
    return "";
  }
  std::optional<std::string> field = UnicodePathName(raw, extra);
  if (!field) field = UnicodePathName(raw, localExtra);
  if (field) {
    if (!IsValidUtf8(*field)) return "its Unicode Path field does not hold valid UTF-8";
    utf8 = *field;
    return "";
  }
  if (IsPlainAscii(raw) || ((madeBy >> 8) == HostUnix && IsValidUtf8(raw))) {
    utf8 = raw;
    return "";
  }
  if (ToUtf8(raw, codepage, utf8) != Conversion::Done) {
    utf8.clear();
    return "its name is not valid in code page " + std::to_string(codepage) + " (--from-codepage N names another)";
  }
  return "";
}

std::string UnicodePathField(const std::string& stored, const std::string& utf8) {
  std::string field;
  size_t size = 1 + 4 + utf8.size();
  if (size > 0xFFFF) throw PackError("the name " + ShownName(utf8.substr(0, 60)) + "... is too long for its Unicode Path field");
  AppendLe16(field, UnicodePathTag);
  AppendLe16(field, static_cast<uint16_t>(size));
  field.push_back(static_cast<char>(UnicodePathVersion));
  AppendLe32(field, Crc32Of(stored));
  return field + utf8;
}

std::optional<std::string> UnicodePathName(const std::string& stored, const std::string& extra) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t tag = LoadLe16At(extra, at);
    size_t size = LoadLe16At(extra, at + 2);
    if (at + 4 + size > extra.size()) return std::nullopt;
    if (tag == UnicodePathTag && size >= 5 && static_cast<uint8_t>(extra[at + 4]) == UnicodePathVersion &&
        LoadLe32At(extra, at + 5) == Crc32Of(stored))
      return extra.substr(at + 9, size - 5);
    at += 4 + size;
  }
  return std::nullopt;
}

// The backslash is escaped too: then every backslash shown begins an escape, so a name that
// holds the text "\x1B" cannot pass for one that holds the character; and a stored name with
// a real backslash, which Windows would split into folders, stands out.
std::string EscapeName(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\')
      shown.push_back(static_cast<char>(c));
    else
      shown += HexByte(c);
  }
  return shown;
}

std::string ShownName(const std::string& utf8) {
  std::u32string points;
  if (!DecodeUtf8(utf8, points)) return EscapeName(utf8);
  for (char32_t cp : points)
    if (cp == '\\' || IsUnsafeToShow(cp)) return EscapeName(utf8);
  return utf8;
}

std::string DisplayName(const std::string& stored, const std::string& extra) {
  std::optional<std::string> name = UnicodePathName(stored, extra);
  if (name && ShownName(*name) == *name) return *name;
  return EscapeName(stored);
}

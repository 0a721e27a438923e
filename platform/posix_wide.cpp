// POSIX stand-ins for the wide file calls and the code-page conversions. The wide calls
// take their UTF-16 names to UTF-8, the file system's spelling, and run the ANSI stand-ins
// (posix_file.cpp), so both model the same Windows behaviour, the fault switch included.
// The \\?\ prefix is honoured by taking it off: POSIX paths have no length limit to lift
// below PATH_MAX. Code pages go through iconv with Windows' code-page numbers.
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <string.h>
#include <wctype.h>

#include <string>

#include "platform/posix_shared.h"
#include "platform/posix_win.h"

namespace {

bool IsSlash(WCHAR c) { return c == u'\\' || c == u'/'; }

// A wide name that does not convert back the same way would name another file.
bool NameOk(LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

// The find record of the wide calls from the ANSI one; a name too long for cFileName is cut
// as Windows never needs to (a file name has at most 255 UTF-16 units).
void WidenFindData(const WIN32_FIND_DATAA& ansi, WIN32_FIND_DATAW* wide) {
  memset(wide, 0, sizeof *wide);
  wide->dwFileAttributes = ansi.dwFileAttributes;
  wide->ftCreationTime = ansi.ftCreationTime;
  wide->ftLastAccessTime = ansi.ftLastAccessTime;
  wide->ftLastWriteTime = ansi.ftLastWriteTime;
  wide->nFileSizeHigh = ansi.nFileSizeHigh;
  wide->nFileSizeLow = ansi.nFileSizeLow;
  std::u16string name = PosixWideFromUtf8(ansi.cFileName);
  size_t length = name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1;
  memcpy(wide->cFileName, name.data(), length * sizeof(WCHAR));
}

// iconv's name of a Windows code page; nullptr for one the stand-ins do not know.
const char* IconvName(UINT codePage) {
  switch (codePage) {
    case CP_ACP: return "CP1252";
    case CP_OEMCP: return "CP437";
    case CP_UTF8: return "UTF-8";
    case 437: return "CP437";
    case 850: return "CP850";
    case 866: return "CP866";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
  }
}

bool IsSingleByte(UINT codePage) {
  return codePage != CP_UTF8 && codePage != 932 && codePage != 936 && codePage != 949 && codePage != 950;
}

// Converts through iconv one step at a time so that an undefined sequence is replaced, not
// the end of the conversion. False for an unknown code page, or an invalid sequence when
// strict is set (MB_ERR_INVALID_CHARS).
bool Decode(UINT codePage, const char* bytes, size_t count, bool strict, std::u16string& out) {
  const char* name = IconvName(codePage);
  if (name == nullptr) return false;
  iconv_t cd = iconv_open("UTF-16LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* in = const_cast<char*>(bytes);
  size_t inLeft = count;
  bool ok = true;
  while (inLeft > 0) {
    char16_t buffer[256];
    char* outp = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof buffer;
    size_t result = iconv(cd, &in, &inLeft, &outp, &outLeft);
    out.append(buffer, (sizeof buffer - outLeft) / sizeof(char16_t));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut at the end): one byte is replaced and passed over.
    if (strict) {
      ok = false;
      break;
    }
    uint8_t byte = static_cast<uint8_t>(*in);
    out += IsSingleByte(codePage) ? static_cast<char16_t>(byte) : u'\uFFFD';
    ++in;
    --inLeft;
  }
  // 1255 and 1258 hold a letter back until they know whether an accent follows to compose
  // with it: the end of the text gives it out.
  char16_t rest[8];
  char* outp = reinterpret_cast<char*>(rest);
  size_t outLeft = sizeof rest;
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  out.append(rest, (sizeof rest - outLeft) / sizeof(char16_t));
  iconv_close(cd);
  return ok;
}

}  // namespace

std::string PosixNameFromWide(LPCWSTR name) {
  if (name == nullptr) return std::string();
  if (IsSlash(name[0]) && IsSlash(name[1]) && name[2] == u'?' && IsSlash(name[3])) {
    if (name[4] == u'U' && name[5] == u'N' && name[6] == u'C' && IsSlash(name[7]))
      return "\\" + PosixUtf8FromWide(name + 7);
    return PosixUtf8FromWide(name + 4);
  }
  return PosixUtf8FromWide(name);
}

BOOL DeleteFileW(LPCWSTR name) { return NameOk(name) && DeleteFileA(PosixNameFromWide(name).c_str()); }

DWORD GetFileAttributesW(LPCWSTR name) {
  if (!NameOk(name)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(PosixNameFromWide(name).c_str());
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  return NameOk(name) && SetFileAttributesA(PosixNameFromWide(name).c_str(), attributes);
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security) {
  return NameOk(name) && CreateDirectoryA(PosixNameFromWide(name).c_str(), security);
}

BOOL RemoveDirectoryW(LPCWSTR name) { return NameOk(name) && RemoveDirectoryA(PosixNameFromWide(name).c_str()); }

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return NameOk(name) && GetFileAttributesExA(PosixNameFromWide(name).c_str(), level, info);
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  return NameOk(existing) && NameOk(target) &&
         MoveFileA(PosixNameFromWide(existing).c_str(), PosixNameFromWide(target).c_str());
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!NameOk(pattern)) return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA ansi;
  HANDLE search = FindFirstFileA(PosixNameFromWide(pattern).c_str(), &ansi);
  if (search != INVALID_HANDLE_VALUE) WidenFindData(ansi, data);
  return search;
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data) {
  WIN32_FIND_DATAA ansi;
  if (!FindNextFileA(search, &ansi)) return FALSE;
  WidenFindData(ansi, data);
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR name, DWORD length, LPWSTR buffer, LPWSTR* filePart) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string utf8 = PosixNameFromWide(name);
  char full[8192];
  DWORD got = GetFullPathNameA(utf8.c_str(), sizeof full, full, nullptr);
  if (got == 0 || got >= sizeof full) {
    if (got >= sizeof full) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::u16string wide = PosixWideFromUtf8(full);
  if (wide.size() + 1 > length) return static_cast<DWORD>(wide.size() + 1);  // the size needed
  memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  if (filePart != nullptr) {
    size_t slash = wide.rfind(u'\\');
    *filePart = slash == std::u16string::npos || slash + 1 == wide.size() ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(wide.size());
}

// The C locale's towupper knows ASCII alone; the C.UTF-8 locale, built into the C library,
// has Unicode's simple case mapping, whatever locale the process runs in.
DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (text == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i) {
    WCHAR unit = text[i];
    if (unit >= 0xD800 && unit < 0xE000) continue;
    wint_t upper = unicode != static_cast<locale_t>(nullptr) ? towupper_l(static_cast<wint_t>(unit), unicode)
                                                            : towupper(static_cast<wint_t>(unit));
    if (upper <= 0xFFFF && !(upper >= 0xD800 && upper < 0xE000)) text[i] = static_cast<WCHAR>(upper);
  }
  return length;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR ansi, int ansiCount, LPWSTR wide, int wideSize) {
  if (ansi == nullptr || wideSize < 0 || IconvName(codePage) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t count = ansiCount < 0 ? strlen(ansi) + 1 : static_cast<size_t>(ansiCount);  // -1: the NUL too
  std::u16string out;
  if (!Decode(codePage, ansi, count, (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
    SetLastError(1113);  // ERROR_NO_UNICODE_TRANSLATION
    return 0;
  }
  if (wideSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(wideSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
  return static_cast<int>(out.size());
}

// Character by character, so that each one the code page lacks becomes the default one.
int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, LPSTR ansi, int ansiSize,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  const char* name = IconvName(codePage);
  if (name == nullptr || wide == nullptr || ansiSize < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefault != nullptr) *usedDefault = FALSE;
  size_t units = 0;
  if (wideCount < 0) {
    while (wide[units] != 0) ++units;
    ++units;  // the NUL
  } else {
    units = static_cast<size_t>(wideCount);
  }
  iconv_t cd = iconv_open(name, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string out;
  for (size_t i = 0; i < units;) {
    size_t take = wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < units ? 2 : 1;
    char* in = reinterpret_cast<char*>(const_cast<WCHAR*>(wide + i));
    size_t inLeft = take * sizeof(WCHAR);
    char buffer[16];
    char* outp = buffer;
    size_t outLeft = sizeof buffer;
    if (iconv(cd, &in, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) {
      out += defaultChar != nullptr ? *defaultChar : '?';
      if (usedDefault != nullptr) *usedDefault = TRUE;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      out.append(buffer, sizeof buffer - outLeft);
    }
    i += take;
  }
  iconv_close(cd);
  if (ansiSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(ansiSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(ansi, out.data(), out.size());
  return static_cast<int>(out.size());
}

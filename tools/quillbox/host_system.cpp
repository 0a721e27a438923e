// The host tool's seam to the system: UTF-8 arguments and paths, the system's error words.
#include "tools/quillbox/host_system.h"

#include <errno.h>
#include <string.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/platform.h"
#endif

namespace {

#ifdef _WIN32
// Asks for the size first, then converts into a string of exactly that size. Since length is
// explicit, no terminator is counted or written: the single unit U+00E9 gives n = 2.
std::string Utf8OfWide(const wchar_t* wide, int length) {
  if (length <= 0) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}

// Goes through UTF-16, as Windows has no direct way from the ANSI code page to UTF-8. The length
// -1 makes n count the closing NUL, so "abc" gives 4 and n - 1 passes on 3 units; an n of 1 is the
// empty string.
std::string Utf8OfAnsi(const char* ansi) {
  int n = MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0);
  if (n <= 1) return "";
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi, -1, wide.data(), n);
  return Utf8OfWide(wide.data(), n - 1);
}
#endif

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Room for all at once: a growing vector would leave copies of the arguments (a
  // password among them, which the command line wipes in place) in the memory it frees.
  args.reserve(static_cast<size_t>(argc));
#ifdef _WIN32
  // The command's arguments are the last argc of the whole command line.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count >= argc) {
    // Counting from the end skips the program's and the command's names: for `quillbox pack a b`
    // count is 4 and argc 2, so i starts at 2.
    for (int i = count - argc; i < count; ++i) args.push_back(Utf8OfWide(wide[i], static_cast<int>(wcslen(wide[i]))));
    LocalFree(wide);
    return args;
  }
  // Reached when the split failed or gave fewer arguments than argc; the ANSI arguments then serve
  // instead.
  if (wide != nullptr) LocalFree(wide);
  for (int i = 0; i < argc; ++i) args.push_back(Utf8OfAnsi(argv[i]));
#else
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
#endif
  return args;
}

// The char8_t string makes the path read the bytes as UTF-8; from a plain std::string Windows
// would take them in the ANSI code page.
std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  std::u8string u8 = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string ErrorWords(const std::error_code& error) {
#ifdef _WIN32
  if (error.category() == std::system_category()) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // since no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<wchar_t*>(&text), 0,
                             nullptr);
    std::string words = text != nullptr ? Utf8OfWide(text, static_cast<int>(n)) : "";
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break, which would split the tool's own
    // sentence: "Access is denied.\r\n" becomes "Access is denied".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
      words.pop_back();
    if (!words.empty()) return words;
  }
#endif
  return error.message();
}

std::string ErrnoWords(int error) {
  // strerror(0) would word a failure as a success.
  if (error == 0) return "the system gave no reason";
  return strerror(error);
}

// Both systems share the first step, from the DOS stamp through local time to a UTC FILETIME; only
// the setting of the time differs.
bool StampFolder(const std::filesystem::path& folder, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
#ifdef _WIN32
  // Only a handle opened with backup semantics reaches a folder's times.
  HANDLE handle = CreateFileW(folder.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The null pointers leave the creation and access times as they are.
  BOOL done = SetFileTime(handle, nullptr, nullptr, &utc);
  CloseHandle(handle);
  return done != FALSE;
#else
  // FILETIME counts 100 ns from 1601, 11644473600 s before the POSIX epoch.
  uint64_t ticks = (static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT keeps the access time, and tv_sec beside it is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  // Whole seconds, moved to the POSIX epoch in signed arithmetic: 116444736010000000 ticks are
  // 11644473601 s, which gives 1. The remainder below is in 100 ns units, so 5000000 left over
  // becomes 500000000 ns.
  times[1].tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / 10000000u) - INT64_C(11644473600));
  times[1].tv_nsec = static_cast<long>(ticks % 10000000u) * 100;
  return utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// Call it straight after the failure, before another system call can replace the recorded code.
std::string LastErrorWords() {
  DWORD code = GetLastError();
  if (code == ERROR_SUCCESS) return "";
#ifdef _WIN32
  return ErrorWords(std::error_code(static_cast<int>(code), std::system_category()));
#else
  // The stand-ins record the Windows code that stands for errno's value: back to its words.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return strerror(ENOENT);
    case ERROR_ACCESS_DENIED: return strerror(EACCES);
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return strerror(EEXIST);
    case ERROR_DIR_NOT_EMPTY: return strerror(ENOTEMPTY);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return strerror(ENOSPC);
    case ERROR_FILENAME_EXCED_RANGE: return strerror(ENAMETOOLONG);
    case ERROR_SHARING_VIOLATION: return "the file is in use";
    case ERROR_INVALID_NAME: return "the name is not valid";
    // Codes without a case of their own are all worded as an input/output error.
    default: return strerror(EIO);
  }
#endif
}

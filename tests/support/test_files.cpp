// Test support: temporary folders and whole-file helpers over the platform API only, so
// that the same code runs against the POSIX stand-ins and against Windows under wine. Paths
// are UTF-8, as the engine's are, and go to the wide functions in their system form.
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "platform/platform.h"
#include "sys/wide_path.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace qbtest {
namespace {

// The system form of a UTF-8 path; an empty name (which no call accepts) when it has none.
struct TSystemPath {
  explicit TSystemPath(const std::string& path) {
    if (!ToSystemPath(path.c_str(), Wide)) Wide.Chars[0] = 0;
  }
  const WCHAR* operator*() const { return Wide.Chars; }
  TWidePath Wide;
};

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// The system's temporary folder in backslash form with a trailing backslash. On POSIX the
// stand-ins read backslashes as '/', so /tmp becomes \tmp\.
std::string TempRoot() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof buffer, buffer);
  if (length == 0 || length > MAX_PATH) return "C:\\";
  return WithBackslash(std::string(buffer, length));
#else
  const char* dir = getenv("TMPDIR");
  std::string root = (dir != nullptr && *dir != 0) ? dir : "/tmp";
  std::replace(root.begin(), root.end(), '/', '\\');
  return WithBackslash(root);
#endif
}

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Suite and test name, reduced to characters that are safe in a file name everywhere.
std::string TestLabel() {
  std::string label = "notest";
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr) label = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : label) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!safe) c = '_';
  }
  if (label.size() > 60) label.resize(60);
  return label;
}

void CollectTree(const std::string& root, const std::string& relative, std::vector<std::string>& out) {
  for (const std::string& name : ListFolder(root + relative)) {
    std::string child = relative + name;
    if (IsDirectoryPath(root + child)) {
      out.push_back(child + "\\");
      CollectTree(root, child + "\\", out);
    } else {
      out.push_back(child);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  static int serial = 0;
  std::string base = TempRoot() + "qbt-" + std::to_string(ProcessId()) + "-" + TestLabel() + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + std::to_string(++serial);
    if (PathExists(candidate)) continue;  // left over from an earlier process with our id
    if (CreateDirectoryW(*TSystemPath(candidate), nullptr)) {
      path_ = candidate + "\\";
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder under " << TempRoot();
  path_ = TempRoot();
}

TempDir::~TempDir() {
  if (path_ != TempRoot()) RemoveTree(path_);
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileW(*TSystemPath(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      ok = false;
      break;
    }
    done += written;
  }
  CloseHandle(file);
  return ok;
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileW(*TSystemPath(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path << " (error " << GetLastError() << ")";
    return "";
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ADD_FAILURE() << "cannot read " << path << " (error " << GetLastError() << ")";
      bytes.clear();
      break;
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

bool PathExists(const std::string& path) { return GetFileAttributesW(*TSystemPath(path)) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectoryPath(const std::string& path) {
  DWORD attributes = GetFileAttributesW(*TSystemPath(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(*TSystemPath(WithBackslash(folder) + "*"), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    char utf8[4 * MAX_PATH];
    std::string name = WideToUtf8(data.cFileName, utf8, sizeof utf8) ? utf8 : "?";
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  CollectTree(WithBackslash(root), "", out);
  std::sort(out.begin(), out.end());
  return out;
}

void RemoveTree(const std::string& path) {
  std::string plain = path;
  while (plain.size() > 1 && plain.back() == '\\') plain.pop_back();
  TSystemPath system(plain);
  DWORD attributes = GetFileAttributesW(*system);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link goes itself; what it leads to is never entered.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RemoveDirectoryA(plain.c_str());
    else DeleteFileA(plain.c_str());
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    for (const std::string& name : ListFolder(plain)) RemoveTree(plain + "\\" + name);
    SetFileAttributesW(*system, FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(*system);
  } else {
    // A read-only file cannot be deleted on Windows; clear the bit first.
    SetFileAttributesW(*system, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(*system);
  }
}

uint64_t LastWriteTime(const std::string& path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(*TSystemPath(path), &data);
  if (search == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no such file " << path;
    return 0;
  }
  FindClose(search);
  return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

bool SetTimeZone(const char* tz) {
#ifdef _WIN32
  // Windows takes the zone from the system, not from the process environment.
  (void)tz;
  return false;
#else
  if (setenv("TZ", tz, 1) != 0) return false;
  tzset();
  return true;
#endif
}

}  // namespace qbtest

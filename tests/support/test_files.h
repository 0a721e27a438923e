// Test support: fresh folders and whole-file helpers that go through the platform API, so
// the same test runs against the POSIX stand-ins and under wine. Paths use backslashes.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace qbtest {

// A fresh, empty folder for one test, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's full path with a trailing backslash.
  const std::string& Path() const { return path_; }
  // Path() + relative (relative uses backslashes).
  std::string operator/(const std::string& relative) const { return path_ + relative; }

 private:
  std::string path_;
};

bool WriteWholeFile(const std::string& path, const std::string& bytes);
// The file's bytes; fails the current test (ADD_FAILURE) and returns "" when unreadable.
std::string ReadWholeFile(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectoryPath(const std::string& path);
// Names (not paths) in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& folder);
// Every file and folder below root, relative, with backslashes, sorted (folders end in '\').
std::vector<std::string> ListTree(const std::string& root);
void RemoveTree(const std::string& path);
// Last-write time of a file as a FILETIME value (100 ns since 1601, UTC).
uint64_t LastWriteTime(const std::string& path);
// Sets TZ and re-reads it (POSIX only; under wine the zone comes from the host's TZ at
// start-up). Returns false where a zone cannot be changed from inside the process.
bool SetTimeZone(const char* tz);

}  // namespace qbtest

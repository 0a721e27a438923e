// Shared pieces of the sys tests: a fixture with a fresh folder and no injected faults,
// MS-DOS date and time words, and file-time helpers over the platform API.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "platform/fault.h"
#include "platform/platform.h"
#include "tests/support/test_files.h"

namespace systest {

// Wine departs from Windows in a few documented corners (it lets root write to read-only
// files, and its MS-DOS conversions check fewer fields); those checks skip under it.
inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

class FolderTest : public testing::Test {
 protected:
  void SetUp() override { FaultReset(); }
  void TearDown() override { FaultReset(); }
  std::string At(const std::string& relative) const { return dir / relative; }
  qbtest::TempDir dir;
};

constexpr WORD DosDate(int year, int month, int day) {
  return static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr WORD DosTime(int hour, int minute, int second) {
  return static_cast<WORD>((hour << 11) | (minute << 5) | (second / 2));
}

inline uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
inline FILETIME FromTicks(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// UTC file time of a calendar time (through the DOS conversion, which is zone-free).
inline FILETIME UtcTime(int year, int month, int day, int hour, int minute, int second) {
  FILETIME time{};
  EXPECT_TRUE(DosDateTimeToFileTime(DosDate(year, month, day), DosTime(hour, minute, second), &time));
  return time;
}

inline bool SetLastWrite(const std::string& path, const FILETIME& time) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = SetFileTime(file, nullptr, nullptr, &time) != FALSE;
  CloseHandle(file);
  return ok;
}

}  // namespace systest

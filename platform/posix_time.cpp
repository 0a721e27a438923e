// POSIX stand-ins for the Windows time calls: FILETIME (100 ns units since 1601-01-01 UTC),
// local time through the C library's zone rules, MS-DOS date and time by calendar
// arithmetic, file times through futimens, the tick counter from the monotonic clock.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include "platform/posix_shared.h"
#include "platform/posix_win.h"

namespace {

constexpr int64_t TicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t EpochGap = 11644473600LL;
constexpr int64_t SecondsPerDay = 86400;
// FILETIME values with the top bit set are refused, as Windows refuses them.
constexpr uint64_t FileTimeLimit = 0x8000000000000000ULL;

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back
// (H. Hinnant's civil-date algorithms).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month) {
  static const int8_t Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : Days[month - 1];
}

}  // namespace

FILETIME PosixToFileTime(const struct timespec& time) {
  int64_t seconds = static_cast<int64_t>(time.tv_sec) + EpochGap;
  if (seconds < 0) return FILETIME{0, 0};
  return FromTicks(static_cast<uint64_t>(seconds) * TicksPerSecond + static_cast<uint64_t>(time.tv_nsec) / 100);
}

struct timespec PosixFromFileTime(const FILETIME& time) {
  uint64_t ticks = Ticks(time);
  struct timespec result;
  result.tv_sec = static_cast<time_t>(static_cast<int64_t>(ticks / TicksPerSecond) - EpochGap);
  result.tv_nsec = static_cast<long>(ticks % TicksPerSecond) * 100;
  return result;
}

// The zone's offset at the instant itself (tm_gmtoff), so a summer time is shifted by the
// summer offset whatever the season is now.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  uint64_t ticks = Ticks(*utc);
  if (ticks >= FileTimeLimit) return Fail();
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / TicksPerSecond) - EpochGap);
  struct tm fields;
  if (localtime_r(&seconds, &fields) == nullptr) return Fail();
  int64_t shifted = static_cast<int64_t>(ticks) + static_cast<int64_t>(fields.tm_gmtoff) * TicksPerSecond;
  if (shifted < 0 || static_cast<uint64_t>(shifted) >= FileTimeLimit) return Fail();
  *local = FromTicks(static_cast<uint64_t>(shifted));
  return TRUE;
}

// The reverse through mktime, which finds whether summer time applies (tm_isdst = -1). A
// local time that the zone skips or repeats gets whatever mktime makes of it.
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  uint64_t ticks = Ticks(*local);
  if (ticks >= FileTimeLimit) return Fail();
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(ticks / TicksPerSecond) - EpochGap);
  struct tm fields;
  if (gmtime_r(&seconds, &fields) == nullptr) return Fail();
  fields.tm_isdst = -1;
  errno = 0;
  time_t instant = mktime(&fields);
  if (instant == static_cast<time_t>(-1) && errno != 0) return Fail();
  int64_t shifted = (static_cast<int64_t>(instant) + EpochGap) * TicksPerSecond +
                    static_cast<int64_t>(ticks % TicksPerSecond);
  if (shifted < 0 || static_cast<uint64_t>(shifted) >= FileTimeLimit) return Fail();
  *utc = FromTicks(static_cast<uint64_t>(shifted));
  return TRUE;
}

// MS-DOS date: bits 15..9 year since 1980, 8..5 month, 4..0 day. Time: bits 15..11 hour,
// 10..5 minute, 4..0 seconds / 2. Only 1980-01-01 to 2107-12-31 can be expressed.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime) {
  uint64_t ticks = Ticks(*time);
  if (ticks >= FileTimeLimit) return Fail();
  int64_t seconds = static_cast<int64_t>(ticks / TicksPerSecond) - EpochGap;
  int64_t days = seconds >= 0 ? seconds / SecondsPerDay : (seconds - SecondsPerDay + 1) / SecondsPerDay;
  int64_t ofDay = seconds - days * SecondsPerDay;
  int64_t year, month, day;
  CivilFromDays(days, year, month, day);
  if (year < 1980 || year > 2107) return Fail();
  *date = static_cast<WORD>(((year - 1980) << 9) | (month << 5) | day);
  *dosTime = static_cast<WORD>(((ofDay / 3600) << 11) | ((ofDay / 60 % 60) << 5) | (ofDay % 60 / 2));
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD date, WORD dosTime, LPFILETIME time) {
  int64_t year = 1980 + (date >> 9);
  int64_t month = (date >> 5) & 15;
  int64_t day = date & 31;
  int64_t hour = dosTime >> 11;
  int64_t minute = (dosTime >> 5) & 63;
  int64_t second = (dosTime & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return Fail();
  if (hour > 23 || minute > 59 || second > 59) return Fail();
  int64_t seconds = DaysFromCivil(year, month, day) * SecondsPerDay + hour * 3600 + minute * 60 + second;
  *time = FromTicks(static_cast<uint64_t>(seconds + EpochGap) * TicksPerSecond);
  return TRUE;
}

// Only the last-write time is set; the access time stays as it is, and POSIX keeps no
// creation time. A null time or one of 0 leaves that time unchanged, as on Windows.
BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME*, const FILETIME* write) {
  int fd = PosixFileDescriptor(file);
  if (fd < 0) return FALSE;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (write != nullptr && Ticks(*write) != 0) {
    if (Ticks(*write) >= FileTimeLimit) return Fail();
    times[1] = PosixFromFileTime(*write);
  }
  if (futimens(fd, times) != 0) {
    SetLastError(PosixErrorCode(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  int fd = PosixFileDescriptor(file);
  if (fd < 0) return FALSE;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastError(PosixErrorCode(errno));
    return FALSE;
  }
  // The status-change time stands in for the creation time that POSIX does not keep.
  if (creation != nullptr) *creation = PosixToFileTime(st.st_ctim);
  if (access != nullptr) *access = PosixToFileTime(st.st_atim);
  if (write != nullptr) *write = PosixToFileTime(st.st_mtim);
  return TRUE;
}

// Milliseconds of the monotonic clock, wrapping at 2^32 like the Windows counter, unless a
// test scripts the clock (posix_window_script.h).
DWORD GetTickCount() {
  if constexpr (TestHooksBuilt) {
    DWORD scripted = 0;
    if (PosixScriptedTicks(scripted)) return scripted;
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
  return static_cast<DWORD>(ms);
}

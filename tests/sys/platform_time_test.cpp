// The platform's time calls: the MS-DOS conversions by the calendar, local time in two
// zones (natively), and the last-write time of a file.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "tests/sys/sys_fixture.h"

namespace {

using systest::DosDate;
using systest::DosTime;
using systest::Ticks;

// FILETIME counts in steps of 100 ns, hence ten million to the second.
constexpr uint64_t TicksPerSecond = 10000000;
// 1980-01-01 00:00:00 as a FILETIME: 11960006400 seconds after 1601-01-01.
constexpr uint64_t DosEpoch = 11960006400ULL * TicksPerSecond;

// Each stamp is converted to ticks and compared with a count worked out from the calendar, then
// converted back. The seconds are even because a DOS time stores them halved; an odd one could not
// come back.
TEST(PlatformTime, DosDateTimeMapsToTheCalendar) {
  struct Case {
    WORD Date, Time;
    uint64_t Seconds;  // after 1980-01-01 00:00:00
  };
  // 7305 is 20 * 365 + 5 leap days, and 60 is January plus a 29-day February. 46751 is 128 * 365 +
  // 31, because 2100 is no leap year. ULL is needed: 46751 * 86400 is about 4.04e9, too large for
  // a 32-bit int.
  const Case cases[] = {
      {DosDate(1980, 1, 1), DosTime(0, 0, 0), 0},
      {DosDate(1980, 1, 2), DosTime(0, 0, 2), 86400 + 2},
      {DosDate(1980, 3, 1), DosTime(12, 30, 58), (31 + 29) * 86400ULL + 12 * 3600 + 30 * 60 + 58},
      {DosDate(2000, 2, 29), DosTime(23, 59, 58), (7305 + 60) * 86400ULL - 2},  // 2000-03-01 minus 2 s
      {DosDate(2107, 12, 31), DosTime(23, 59, 58), 46751 * 86400ULL - 2},          // 2108-01-01 minus 2 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Date << " " << c.Time);
    FILETIME time{};
    ASSERT_TRUE(DosDateTimeToFileTime(c.Date, c.Time, &time));
    EXPECT_EQ(Ticks(time), DosEpoch + c.Seconds * TicksPerSecond);
    WORD date = 0, dosTime = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&time, &date, &dosTime));
    EXPECT_EQ(date, c.Date);
    EXPECT_EQ(dosTime, c.Time);
  }
}

TEST(PlatformTime, FileTimeToDosDropsOddSecondsAndFailsOutsideItsYears) {
  WORD date = 0, dosTime = 0;
  // This is 3.9999999 s past the epoch. Rounding to the nearest would give 4 s; the expected 2 s
  // shows that both the fraction and the odd second are cut off.
  FILETIME time = systest::FromTicks(DosEpoch + 3 * TicksPerSecond + 9999999);
  ASSERT_TRUE(FileTimeToDosDateTime(&time, &date, &dosTime));
  EXPECT_EQ(dosTime, DosTime(0, 0, 2));
  // The first two rows lie just past each end of the DOS range: one tick before 1980 and the first
  // tick of 2108.
  const struct {
    uint64_t Ticks;
    bool WineChecks;  // wine lets the year wrap at the upper end
  } outside[] = {
      {DosEpoch - 1, true},                                   // 1979-12-31 23:59:59.9999999
      {DosEpoch + 46751 * 86400ULL * TicksPerSecond, false},  // 2108-01-01 00:00:00
      {0, true},                                              // 1601
  };
  for (const auto& c : outside) {
    SCOPED_TRACE(c.Ticks);
    if (systest::UnderWine() && !c.WineChecks) continue;
    uint64_t ticks = c.Ticks;
    time = systest::FromTicks(ticks);
    EXPECT_FALSE(FileTimeToDosDateTime(&time, &date, &dosTime));
  }
}

TEST(PlatformTime, InvalidDosFieldsFail) {
  struct Case {
    const char* Label;
    WORD Date, Time;
  };
  // DosDate and DosTime pack without range checks, and these bad values still fit their bit
  // fields: month 13 in 4 bits, hour 24 in 5, and second 60 stored as 30. So the conversion
  // receives exactly the field named in the label.
  const Case cases[] = {
      {"month 0", DosDate(2001, 0, 1), 0},
      {"month 13", DosDate(2001, 13, 1), 0},
      {"day 0", DosDate(2001, 1, 0), 0},
      {"April 31", DosDate(2001, 4, 31), 0},
      {"February 29 of a common year", DosDate(2001, 2, 29), 0},  // wine accepts this one
      {"hour 24", DosDate(2001, 1, 1), DosTime(24, 0, 0)},
      {"minute 60", DosDate(2001, 1, 1), DosTime(0, 60, 0)},
      {"second 60", DosDate(2001, 1, 1), DosTime(0, 0, 60)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // The skip is keyed to the first 8 letters of the label, so rewording that row must keep
    // "February" in front.
    if (systest::UnderWine() && strncmp(c.Label, "February", 8) == 0) continue;
    FILETIME time{};
    EXPECT_FALSE(DosDateTimeToFileTime(c.Date, c.Time, &time));
  }
}

// A restorable TZ for the zone cases (POSIX only; Windows takes the zone from the system).
class PlatformZones : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadZone_ = tz != nullptr;
    // Copied, since a later change of the environment may invalidate the pointer from getenv.
    if (hadZone_) oldZone_ = tz;
  }
  // Runs after a skip or a failed assertion too, so a zone set by one case does not leak into the
  // next.
  void TearDown() override {
#ifndef _WIN32
    if (hadZone_) {
      qbtest::SetTimeZone(oldZone_.c_str());
    } else {
      // An unset TZ differs from an empty one, so it is removed rather than set to "". The C
      // library keeps its old zone until tzset reads the environment again.
      unsetenv("TZ");
      tzset();
    }
#endif
  }
  // Tells a TZ that was unset from one that was set but empty, which oldZone_ alone cannot.
  bool hadZone_ = false;
  std::string oldZone_;
};

// DOS stamp taken as local time -> UTC -> local -> DOS gives the stamp back.
void ExpectRoundTrip(WORD date, WORD dosTime) {
  // A failed ASSERT leaves only this helper; the caller's loop goes on to its next stamp.
  SCOPED_TRACE(testing::Message() << std::hex << date << " " << dosTime);
  FILETIME local{}, utc{}, back{};
  ASSERT_TRUE(DosDateTimeToFileTime(date, dosTime, &local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &back));
  EXPECT_EQ(Ticks(back), Ticks(local));
  WORD date2 = 0, time2 = 0;
  ASSERT_TRUE(FileTimeToDosDateTime(&back, &date2, &time2));
  EXPECT_EQ(date2, date);
  EXPECT_EQ(time2, dosTime);
}

// In the two zones set below, no stamp falls in an hour that a clock change skips or repeats,
// where a round trip need not hold. The 1999 stamp crosses a year: 23:59:58 in EST is 04:59:58 UTC
// on 2000-01-01.
const WORD RoundTripDates[][2] = {
    {DosDate(1980, 1, 2), DosTime(0, 0, 0)},    {DosDate(1999, 12, 31), DosTime(23, 59, 58)},
    {DosDate(2021, 1, 15), DosTime(12, 0, 0)},  {DosDate(2021, 7, 1), DosTime(12, 0, 0)},
    {DosDate(2024, 2, 29), DosTime(6, 30, 10)}, {DosDate(2107, 12, 30), DosTime(1, 2, 4)},
};

TEST_F(PlatformZones, LocalRoundTripInTheCurrentZone) {
  for (const auto& d : RoundTripDates) ExpectRoundTrip(d[0], d[1]);
}

TEST_F(PlatformZones, LocalTimeFollowsTheZoneAtTheInstant) {
  struct Zone {
    const char* Tz;
    int64_t WinterHours, SummerHours;  // local minus UTC
  };
  // A POSIX TZ offset is what must be added to local time to reach UTC, so its sign is opposite to
  // the hours here: CET-1 is one hour ahead, EST5 five behind.
  const Zone zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1, 2},
      {"EST5EDT,M3.2.0,M11.1.0", -5, -4},
  };
  for (const Zone& zone : zones) {
    SCOPED_TRACE(zone.Tz);
    if (!qbtest::SetTimeZone(zone.Tz)) GTEST_SKIP() << "the zone cannot be changed from inside this process";
    for (const auto& d : RoundTripDates) ExpectRoundTrip(d[0], d[1]);
    struct Instant {
      FILETIME Utc;
      int64_t Hours;
    };
    const Instant instants[] = {
        {systest::UtcTime(2021, 1, 15, 12, 0, 0), zone.WinterHours},
        {systest::UtcTime(2021, 7, 1, 12, 0, 0), zone.SummerHours},
    };
    for (const Instant& instant : instants) {
      FILETIME local{}, utc{};
      ASSERT_TRUE(FileTimeToLocalFileTime(&instant.Utc, &local));
      // West of UTC the unsigned difference wraps, and the cast turns it back into a negative
      // number: -5 hours is -180000000000 ticks. TicksPerSecond is cast as well, to keep the
      // product signed.
      EXPECT_EQ(static_cast<int64_t>(Ticks(local) - Ticks(instant.Utc)),
                instant.Hours * 3600 * static_cast<int64_t>(TicksPerSecond));
      ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
      EXPECT_EQ(Ticks(utc), Ticks(instant.Utc));
    }
  }
}

TEST(PlatformFileTime, LastWriteIsSetAndReadBack) {
  qbtest::TempDir dir;
  std::string path = dir / "F";
  ASSERT_TRUE(qbtest::WriteWholeFile(path, "x"));
  FILETIME want = systest::UtcTime(2003, 4, 5, 6, 7, 8);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME accessBefore{}, accessAfter{}, write{};
  ASSERT_TRUE(GetFileTime(file, nullptr, &accessBefore, nullptr));
  // Null leaves a time as it is, so only the last write may change; the access time read before
  // and after checks that.
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &want));
  ASSERT_TRUE(GetFileTime(file, nullptr, &accessAfter, &write));
  // Opened with share mode 0, the handle is closed before the file is looked up again by its path.
  CloseHandle(file);
  EXPECT_EQ(Ticks(write), Ticks(want));
  EXPECT_EQ(Ticks(accessAfter), Ticks(accessBefore));
  EXPECT_EQ(qbtest::LastWriteTime(path), Ticks(want));
}

}  // namespace

// The process census over the scripted toolhelp stand-ins. The looked-up functions are kept
// for the life of the process, so every case that depends on the first lookup runs in a
// fresh process of its own (a re-executed death-test child).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher/census.h"
#include "platform/posix_script.h"

namespace {

// Runs body in a fresh process; the test passes when body returns true.
#define IN_FRESH_PROCESS(body) \
  EXPECT_EXIT({ exit((body) ? 0 : 1); }, testing::ExitedWithCode(0), "")

class Census : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptReset();
  }
  void TearDown() override { ScriptReset(); }
};

TEST_F(Census, CountsEveryEntryTheSnapshotDelivers) {
  ScriptSetCensus({7, 1, 0, -1, 250});
  EXPECT_EQ(CountProcesses(), 7);
  EXPECT_EQ(CountProcesses(), 1);
  EXPECT_EQ(CountProcesses(), 0) << "a snapshot that lists nothing";
  EXPECT_EQ(CountProcesses(), 0) << "a snapshot that fails";
  EXPECT_EQ(CountProcesses(), 250);
  EXPECT_EQ(ScriptSnapshotsTaken(), 5);
}

TEST_F(Census, LooksTheFunctionsUpOnceAndKeepsThem) {
  IN_FRESH_PROCESS([] {
    ScriptReset();
    ScriptSetCensus({5});
    bool counted = CountProcesses() == 5 && CountProcesses() == 5 && CountProcesses() == 5;
    return counted && ScriptProcAddressLookups() == 3;
  }());
}

TEST_F(Census, MissingKernelModuleOrFunctionCountsZero) {
  IN_FRESH_PROCESS([] {
    ScriptReset();
    ScriptKernelModuleMissing(true);
    ScriptSetCensus({5});
    return CountProcesses() == 0 && ScriptSnapshotsTaken() == 0;
  }());
  for (const char* name : {"CreateToolhelp32Snapshot", "Process32First", "Process32Next"}) {
    SCOPED_TRACE(name);
    std::string missing = name;
    IN_FRESH_PROCESS([&] {
      ScriptReset();
      ScriptFunctionMissing(missing);
      ScriptSetCensus({5});
      int32_t count = CountProcesses();
      // Without Process32Next the walk stops after the first entry.
      return count == (missing == "Process32Next" ? 1 : 0);
    }());
  }
}

TEST_F(Census, SettlingWaitSleepsASecondPerPollUntilBackAtOrBelow) {
  struct TCase {
    int32_t Before;
    std::vector<int32_t> Later;
    size_t Sleeps;
  };
  const TCase cases[] = {
      {10, {10}, 0},
      {10, {3}, 0},
      {10, {11, 10}, 1},
      {10, {14, 13, 12, 11, 9}, 4},
      {10, {11, -1}, 1},  // a failed census counts 0, which is below
      {0, {5}, 0},        // nothing to compare with: no wait
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Before);
    ScriptReset();
    ScriptSetCensus(c.Later);
    WaitForProcessesToSettle(c.Before);
    EXPECT_EQ(ScriptSleeps(), std::vector<uint32_t>(c.Sleeps, 1000u));
    EXPECT_EQ(static_cast<size_t>(ScriptSnapshotsTaken()), c.Before == 0 ? 0 : c.Sleeps + 1);
  }
}

}  // namespace

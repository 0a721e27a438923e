// The launcher's extraction on several engines, against the POSIX stand-ins: the same files
// for any number of engines, the first failure stopping the others and named by its entry and
// the error of the engine that met it, a cancel, helpers that cannot start, and how many
// engines a machine and a package call for.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "launcher/extract_team.h"
#include "platform/fault.h"
#include "platform/posix_script.h"
#include "platform/posix_shared.h"
#include "platform/posix_window_script.h"
#include "sfxeng/engine.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_files.h"

namespace {

using qbtest::FixtureEntry;
using qbtest::MakeEntry;

// Enough entries of enough bytes for several stretches: 48 entries of 96 to 160 KB, text and
// random data, stored and deflated, in folders that several entries share.
std::vector<FixtureEntry> ManyEntries() {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 48; ++i) {
    size_t size = 96 * 1024 + static_cast<size_t>(i % 5) * 16 * 1024;
    std::string data = i % 3 == 0 ? qbtest::RandomBytes(size, static_cast<uint32_t>(i)) : std::string();
    while (data.size() < size) data += "line " + std::to_string(i) + " of entry " + std::to_string(data.size()) + "\n";
    data.resize(size);
    std::string name = "dir" + std::to_string(i % 4) + "/sub/file" + std::to_string(i) + ".dat";
    entries.push_back(MakeEntry(name, data, i % 3 == 0 ? 0 : 8));
  }
  return entries;
}

uint32_t LastBytesDone = 0;
int StepCalls = 0;
bool CancelAtStep = false;

bool Step(uint32_t bytesDone) {
  LastBytesDone = bytesDone;
  ++StepCalls;
  return !CancelAtStep;
}

class ExtractTeam : public testing::Test {
 protected:
  void SetUp() override {
    ScriptReset();
    FaultReset();
    LastBytesDone = 0;
    StepCalls = 0;
    CancelAtStep = false;
    EngineStartup(Engine);
    package_ = dir_ / "package.exe";
    target_ = dir_ / "out\\";
    ASSERT_TRUE(CreateDirectoryA(target_.c_str(), nullptr));
  }
  void TearDown() override {
    ClosePackage(Engine);
    EngineFinalise(Engine);
    ScriptReset();
    FaultReset();
  }

  void Pack(const std::vector<FixtureEntry>& entries) {
    entries_ = entries;
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, qbtest::BuildPackage(entries).Bytes));
    ASSERT_EQ(OpenPackage(Engine, package_.c_str()), 0);
  }

  const TTeamOutcome& Run(int32_t engines) {
    wide_ = PosixWideFromUtf8(package_.c_str());
    return ExtractWithTeam(Engine, engines, reinterpret_cast<const WCHAR*>(wide_.c_str()), target_.c_str(), Step);
  }

  // Every entry's file holds its data.
  void ExpectEveryFile() {
    for (const FixtureEntry& e : entries_) {
      std::string path = target_ + e.Name;
      ASSERT_TRUE(qbtest::PathExists(path)) << e.Name;
      EXPECT_TRUE(qbtest::ReadWholeFile(path) == e.Data) << e.Name;
    }
  }

  qbtest::TempDir dir_;
  std::string package_;
  std::string target_;
  std::u16string wide_;
  std::vector<FixtureEntry> entries_;
};

TEST_F(ExtractTeam, TheSameFilesForAnyNumberOfEngines) {
  Pack(ManyEntries());
  uint64_t total = 0;
  for (const FixtureEntry& e : entries_) total += e.Data.size();
  for (int32_t engines : {1, 2, 3, 4}) {
    SCOPED_TRACE(engines);
    qbtest::RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryA(target_.c_str(), nullptr));
    FaultReset();
    // A clock that moves 300 ms a reading: every refill calls the progress step.
    ScriptSetTicks(0, 300);
    const TTeamOutcome& outcome = Run(engines);
    EXPECT_EQ(outcome.Status, StatusOk);
    EXPECT_EQ(outcome.EntriesDamaged, 0);
    ExpectEveryFile();
    EXPECT_EQ(qbtest::ListTree(target_).size(), entries_.size() + 8) << "the files and their eight folders";
    EXPECT_EQ(FaultCallsMade(FaultCreateThread), engines - 1);
    EXPECT_GT(StepCalls, 0);
    EXPECT_LE(LastBytesDone, total) << "the step sees the bytes of every engine, never more than all";
  }
}

// Data that fails its check is counted, whichever engine decoded it, and the run goes on.
TEST_F(ExtractTeam, DamagedDataIsCountedByEveryEngine) {
  std::vector<FixtureEntry> entries = ManyEntries();
  entries[5].Crc = 1;
  entries[40].Crc = 2;
  Pack(entries);
  for (int32_t engines : {1, 4}) {
    SCOPED_TRACE(engines);
    const TTeamOutcome& outcome = Run(engines);
    EXPECT_EQ(outcome.Status, StatusOk);
    EXPECT_EQ(outcome.EntriesDamaged, 2);
  }
}

// A status ends the run: the outcome names the entry that set it, with the error code taken
// on the thread of the engine that met it, and no engine starts an entry after it is known.
TEST_F(ExtractTeam, TheFirstFailureEndsTheRunAndIsNamed) {
  struct Case {
    const char* Label;
    int32_t Engines;
  };
  for (const Case& c : {Case{"alone", 1}, Case{"four engines", 4}}) {
    SCOPED_TRACE(c.Label);
    std::vector<FixtureEntry> entries = ManyEntries();
    entries[30].LocalSignature = 0x04034B51;
    ClosePackage(Engine);
    Pack(entries);
    const TTeamOutcome& outcome = Run(c.Engines);
    EXPECT_EQ(outcome.Status, StatusDamaged);
    EXPECT_EQ(outcome.FailedEntry, 30);
    EXPECT_FALSE(qbtest::PathExists(target_ + entries[30].Name));
  }
}

TEST_F(ExtractTeam, AWriteFailureOnAHelperGivesItsOwnError) {
  Pack(ManyEntries());
  // Every write fails from the 40th on: whichever engine meets it first ends the run.
  FaultSet(FaultWriteFile, 40, true);
  SetLastError(0);
  const TTeamOutcome& outcome = Run(4);
  EXPECT_EQ(outcome.Status, StatusWriteError);
  EXPECT_EQ(outcome.Error, static_cast<DWORD>(ERROR_WRITE_FAULT));
  ASSERT_GE(outcome.FailedEntry, 0);
  ASSERT_LT(outcome.FailedEntry, EntryCount(Engine));
}

// Cancel in the progress step stops every engine; the run reports the cancel, not what the
// stopped engines met.
TEST_F(ExtractTeam, ACancelStopsEveryEngine) {
  Pack(ManyEntries());
  ScriptSetTicks(0, 300);
  CancelAtStep = true;
  const TTeamOutcome& outcome = Run(4);
  EXPECT_EQ(outcome.Status, StatusProgressFailed);
  EXPECT_LT(qbtest::ListTree(target_).size(), entries_.size()) << "the run stopped early";
}

// Helpers that cannot start leave the whole run to the engines that did.
TEST_F(ExtractTeam, HelpersThatCannotStartLeaveTheWorkToTheOthers) {
  Pack(ManyEntries());
  for (bool repeatedly : {false, true}) {
    SCOPED_TRACE(repeatedly);
    qbtest::RemoveTree(target_);
    ASSERT_TRUE(CreateDirectoryA(target_.c_str(), nullptr));
    FaultReset();
    FaultSet(FaultCreateThread, repeatedly ? 0 : 1, repeatedly);
    const TTeamOutcome& outcome = Run(4);
    EXPECT_EQ(outcome.Status, StatusOk);
    ExpectEveryFile();
  }
}

// The processors the environment names, up to four, for a package above the threshold.
TEST(TeamSize, FollowsTheProcessorsAndThePackage) {
  struct Case {
    const char* Processors;  // nullptr: not set
    uint64_t Bytes;
    int32_t Engines;
  };
  const Case cases[] = {
      {"4", TeamWorkThreshold - 1, 1}, {"4", TeamWorkThreshold, 4}, {"1", 1u << 30, 1}, {"2", 1u << 30, 2},
      {"3", 1u << 30, 3},              {"8", 1u << 30, 4},          {"16", 1u << 30, 4}, {"128", 1u << 30, 4},
      {"0", 1u << 30, 1},              {"x", 1u << 30, 1},          {nullptr, 1u << 30, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Processors != nullptr ? c.Processors : "(unset)");
    ScriptReset();
    if (c.Processors != nullptr) {
      setenv("NUMBER_OF_PROCESSORS", c.Processors, 1);
    } else {
      unsetenv("NUMBER_OF_PROCESSORS");
    }
    EXPECT_EQ(TeamSizeFor(c.Bytes), c.Engines);
  }
  unsetenv("NUMBER_OF_PROCESSORS");
}

}  // namespace

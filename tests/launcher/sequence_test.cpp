// The launch sequence against the scripted POSIX stand-ins: every step's calls, the boxes with
// their exact texts, captions and styles, what is started and how (directly, through the
// command processor, by the association's command, through the shell for elevation) with the
// package's arguments, the job and the census waits, the exit codes, and what the clean-up
// removes and leaves, seen on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctype.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "launcher/census.h"
#include "launcher/dll_search.h"
#include "launcher/launch.h"
#include "platform/fault.h"
#include "platform/posix_script.h"
#include "platform/posix_window_script.h"
#include "sfxeng/engine.h"
#include "sys/text.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"

namespace {

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

constexpr uint16_t Confirm = 2;
const char* const Question = " will be extracted and launched!\r\rContinue?";

class LaunchSequence : public testing::Test {
 protected:
  void SetUp() override {
    ScriptReset();
    FaultReset();
    temp_ = dir_ / "temp\\";
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
    ScriptSetTempPath(temp_);
    package_ = dir_ / "package.exe";
    ScriptSetModuleFileName(package_);
    EngineStartup();
  }
  void TearDown() override {
    EngineFinalise();
    ScriptReset();
    FaultReset();
  }

  void Pack(const std::vector<FixtureEntry>& entries, uint16_t options = 0, uint16_t launchIndex = 0) {
    FixtureOptions o;
    o.OptionWord = options;
    o.LaunchIndex = launchIndex;
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage(entries, o).Bytes));
  }

  // Runs the sequence; the started program sees the private directory as OnStart records it.
  void Run() {
    ScriptOnProcessStart([this](const TScriptStart&) {
      std::vector<std::string> names;
      for (const std::string& name : qbtest::ListFolder(temp_)) {
        if (name.rfind("QVZ", 0) == 0) names.push_back(name);
      }
      ASSERT_EQ(names.size(), 1u) << "one private directory while the program runs";
      privateDir_ = temp_ + names[0] + "\\";
      treeAtStart_ = qbtest::ListTree(privateDir_);
    });
    RunLaunchSequence();
  }

  std::vector<std::string> TempContents() { return qbtest::ListTree(temp_); }

  // A fresh script for the next case of a table: the fixture's temporary folder and package.
  void Rescript() {
    ScriptReset();
    FaultReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
  }

  qbtest::TempDir dir_;
  std::string temp_;
  std::string package_;
  std::string privateDir_;
  std::vector<std::string> treeAtStart_;
};

TEST_F(LaunchSequence, StartsALowerCaseExeByItsQuotedFullPathAndRemovesEverything) {
  Pack({MakeEntry("readme.txt", "words", 8), MakeEntry("setup.exe", std::string(3000, 'x'), 8)}, 0, 1);
  Run();

  ASSERT_EQ(ScriptStarts().size(), 1u);
  const TScriptStart& start = ScriptStarts()[0];
  // The marker is held while the program runs (an abandoned folder has one nobody holds).
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{".quillbox-in-use", "readme.txt", "setup.exe"}));
  ASSERT_EQ(privateDir_.rfind(temp_ + "QVZ", 0), 0u) << privateDir_;
  EXPECT_EQ(privateDir_.substr(privateDir_.size() - 5), ".TMP\\");
  EXPECT_TRUE(start.HasApplication);
  EXPECT_EQ(start.Application, privateDir_ + "setup.exe");
  EXPECT_EQ(start.CommandLine, "\"" + privateDir_ + "setup.exe\"");
  EXPECT_FALSE(start.HasCurrentDirectory) << "the program keeps the launcher's current directory";
  EXPECT_TRUE(ScriptBoxes().empty());
  // Started suspended, given to its job before it runs, and waited for until the job is empty.
  EXPECT_TRUE(start.Suspended);
  EXPECT_TRUE(start.InJob);
  EXPECT_EQ(ScriptEvents(),
            (std::vector<std::string>{"job", "census", "start", "assign", "resume", "wait", "job-query"}));
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, LaunchEntryInASubDirectoryStartsFromThereAndTheFoldersGoToo) {
  Pack({MakeEntry("docs/", ""), MakeEntry("docs/img/logo.bmp", "BM"), MakeEntry("bin/Tool.Exe", "MZ"), MakeEntry("a/b/c/deep.txt", "d")},
       0, 2);
  Run();

  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(ScriptStarts()[0].Application, privateDir_ + "bin\\Tool.Exe");
  EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + privateDir_ + "bin\\Tool.Exe\"");
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{".quillbox-in-use", "a\\", "a\\b\\", "a\\b\\c\\", "a\\b\\c\\deep.txt", "bin\\",
                                                    "bin\\Tool.Exe", "docs\\", "docs\\img\\", "docs\\img\\logo.bmp"}));
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, QuestionNamesTheEntryByFileNameAndYesGoesOn) {
  Pack({MakeEntry("docs/Readme.txt", "r"), MakeEntry("setup.exe", "MZ")}, Confirm, 1);
  ScriptAnswerBoxes({IDYES});
  Run();

  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, std::string("setup.exe") + Question);
  EXPECT_EQ(ScriptBoxes()[0].Caption, "Torvanel Quillbox");
  EXPECT_EQ(ScriptBoxes()[0].Style, 0x24u);
  EXPECT_EQ(ScriptStarts().size(), 1u);
  EXPECT_TRUE(TempContents().empty());

  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  Pack({MakeEntry("docs/Readme.txt", "r"), MakeEntry("setup.exe", "MZ")}, Confirm, 0);
  ScriptAnswerBoxes({IDNO});
  Run();
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, std::string("Readme.txt") + Question);
}

TEST_F(LaunchSequence, AnyAnswerButYesExtractsNothingStartsNothingLeavesNothing) {
  for (int answer : {IDNO, IDOK, 2 /* IDCANCEL */, 0}) {
    SCOPED_TRACE(answer);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({MakeEntry("setup.exe", "MZ")}, Confirm);
    ScriptAnswerBoxes({answer});
    Run();
    EXPECT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_EQ(ScriptSnapshotsTaken(), 0);
    EXPECT_TRUE(TempContents().empty());
  }
}

TEST_F(LaunchSequence, OtherEntriesStartThroughTheAssociatedProgramBothPathsQuoted) {
  std::string viewer = dir_ / "Program Files\\Viewer\\view.exe";
  ASSERT_TRUE(CreateDirectoryA((dir_ / "Program Files").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "Program Files\\Viewer").c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  Pack({MakeEntry("notes/Read Me.txt", "hello"), MakeEntry("x.bin", "b")});
  ScriptSetFindExecutable(42, viewer);
  Run();

  ASSERT_EQ(ScriptFindQueries().size(), 1u);
  const std::string document = ScriptFindQueries()[0].File;
  EXPECT_EQ(document.rfind(temp_ + "QVZ", 0), 0u) << document;
  EXPECT_EQ(document.substr(document.size() - 22), ".TMP\\notes\\Read Me.txt");
  EXPECT_FALSE(ScriptFindQueries()[0].DirectoryIsNull);
  EXPECT_EQ(ScriptFindQueries()[0].Directory, "");
  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(ScriptStarts()[0].Application, viewer);
  EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + viewer + "\" \"" + document + "\"");
  EXPECT_TRUE(ScriptBoxes().empty());
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, AssociatedProgramThatExistsIsStarted) {
  std::string viewer = dir_ / "viewer";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "#!"));
  Pack({MakeEntry("a.doc", "hello")});
  ScriptSetFindExecutable(33, viewer);
  bool documentThere = false;
  ScriptOnProcessStart([&](const TScriptStart& start) {
    EXPECT_EQ(start.Application, viewer);
    std::string document = start.CommandLine.substr(viewer.size() + 4, start.CommandLine.size() - viewer.size() - 5);
    documentThere = qbtest::PathExists(document);
  });
  RunLaunchSequence();
  EXPECT_TRUE(documentThere);
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"assoc", "find", "job", "census", "start", "assign", "resume",
                                                      "wait", "job-query"}));
  EXPECT_TRUE(TempContents().empty());
}

// A long extraction shows the progress window; its Cancel ends the run as the answer No does:
// no box, nothing started, nothing left, exit code 1223. Left alone, the window goes before the
// program starts. The clock advances 25 ms at every look, so the window comes after about 40
// buffer loads of the first entry.
TEST_F(LaunchSequence, ProgressWindowOfALongExtractionAndItsCancel) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "left alone");
    Rescript();
    ScriptWindowReset();
    ScriptSetTicks(100000, 25);
    if (cancel) {
      ScriptOnPeek([](int32_t peeks) {
        if (peeks == 0) ScriptPressKey(VK_ESCAPE);
      });
    }
    Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("big.bin", qbtest::RandomBytes(3 << 20, 8)), MakeEntry("last.txt", "last")});
    bool windowWhileRunning = true;
    ScriptOnProcessStart([&](const TScriptStart&) {
      windowWhileRunning = false;
      for (const TScriptWindow& w : ScriptWindows()) windowWhileRunning = windowWhileRunning || w.Alive;
    });
    uint32_t exitCode = RunLaunchSequence();
    EXPECT_GE(ScriptWindowCreations(), 1);
    EXPECT_TRUE(ScriptBoxes().empty());
    EXPECT_TRUE(TempContents().empty()) << testing::PrintToString(TempContents());
    if (cancel) {
      EXPECT_EQ(exitCode, ExitCancelled);
      EXPECT_TRUE(ScriptStarts().empty());
    } else {
      EXPECT_EQ(ScriptStarts().size(), 1u);
      EXPECT_FALSE(windowWhileRunning);
    }
  }
  ScriptWindowReset();
}

TEST_F(LaunchSequence, NoAssociatedProgramShowsItsBoxAndRemovesWhatWasExtracted) {
  for (intptr_t result : {0, 2, 31, 32}) {
    SCOPED_TRACE(result);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({MakeEntry("a.doc", "hello"), MakeEntry("pics/sub/b.png", "png")});
    ScriptSetFindExecutable(result, "C:\\never.exe");
    RunLaunchSequence();
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot find the associated program!");
    EXPECT_EQ(ScriptBoxes()[0].Caption, "Error!");
    EXPECT_EQ(ScriptBoxes()[0].Style, 0x10u);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_TRUE(TempContents().empty()) << testing::PrintToString(TempContents());
  }
}

struct TFailureCase {
  const char* Label;
  const char* Text;
  const char* Caption;
  bool PrivateDirectoryLeft;  // the directory (with whatever was extracted) stays
};

class LaunchFailure : public LaunchSequence {
 protected:
  void Expect(const TFailureCase& c) {
    SCOPED_TRACE(c.Label);
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text, c.Text);
    EXPECT_EQ(ScriptBoxes()[0].Caption, c.Caption);
    EXPECT_EQ(ScriptBoxes()[0].Style, 0x10u);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_EQ(ScriptSnapshotsTaken(), 0);
    EXPECT_EQ(TempContents().empty(), !c.PrivateDirectoryLeft) << testing::PrintToString(TempContents());
  }
};

TEST_F(LaunchFailure, NoTemporaryNameMakesNothing) {
  Pack({MakeEntry("setup.exe", "MZ")});
  ScriptFailTempFileName(true);
  RunLaunchSequence();
  Expect({"temp name", "Cannot get temp file name", "Error", false});
}

TEST_F(LaunchFailure, NoPrivateDirectoryLeavesNotEvenTheReservedFile) {
  Pack({MakeEntry("setup.exe", "MZ")});
  FaultSet(FaultCreateDirectory, 0, true);
  RunLaunchSequence();
  Expect({"create directory", "Cannot create the temporary directory", "Error", false});
}

TEST_F(LaunchFailure, DamagedPackagesRemoveThePrivateDirectory) {
  struct TPackageCase {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    FixtureOptions Options;
    bool Missing;
  };
  FixtureOptions noTrailer;
  noTrailer.WriteTrailer = false;
  FixtureOptions wrongMarker;
  wrongMarker.Marker = 0x1234;
  FixtureOptions indexPastEnd;
  indexPastEnd.LaunchIndex = 2;
  FixtureOptions farIndex;
  farIndex.LaunchIndex = 0xFFFF;
  std::vector<TPackageCase> cases = {
      {"no package file", {}, {}, true},
      {"no trailer", {MakeEntry("setup.exe", "MZ")}, noTrailer, false},
      {"wrong marker", {MakeEntry("setup.exe", "MZ")}, wrongMarker, false},
      {"launch index past the last entry", {MakeEntry("a.exe", "MZ"), MakeEntry("b.exe", "MZ")}, indexPastEnd, false},
      {"launch index 0xFFFF", {MakeEntry("a.exe", "MZ")}, farIndex, false},
      {"no entries at all", {}, {}, false},
      // What list shows is what runs: a second entry on the launch entry's file would
      // replace it with another program.
      {"two entries on one file", {MakeEntry("bin/setup.exe", "MZ"), MakeEntry("bin//setup.exe", "MZ other")}, {}, false},
      {"two entries that differ in letter case", {MakeEntry("setup.exe", "MZ"), MakeEntry("Setup.EXE", "MZ")}, {}, false},
  };
  for (const TPackageCase& c : cases) {
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(c.Missing ? dir_ / "absent.exe" : package_);
    if (!c.Missing) {
      ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage(c.Entries, c.Options).Bytes));
    }
    RunLaunchSequence();
    Expect({c.Label, "The package structure is damaged", "Cannot open the package", false});
  }
}

// Whether the engine stops with a status or passes over an entry whose data is damaged, the
// run is a failed extraction: nothing is started and everything extracted so far goes again,
// folders included.
TEST_F(LaunchFailure, FailedExtractionRemovesWhatWasExtracted) {
  struct TExtractCase {
    const char* Label;
    FixtureEntry Broken;
    bool BrokenIsLaunched;
  };
  FixtureEntry badSignature = MakeEntry("data/second.txt", "22");
  badSignature.LocalSignature = 0x04034B51;
  FixtureEntry reservedBlock = MakeEntry("data/block.bin", "never decoded", 8);
  reservedBlock.Compressed = std::string("\x07\0\0\0", 4);  // final block of the reserved type 3
  FixtureEntry oldMethod = MakeEntry("data/old.bin", "imploded", 6);
  FixtureEntry storedCrc = MakeEntry("data/sub/stored.txt", "stored bytes");
  storedCrc.Crc = 0x12345678;
  FixtureEntry deflatedCrc = MakeEntry("data/sub/deflated.txt", std::string(5000, 'd'), 8);
  deflatedCrc.Crc = 0;
  FixtureEntry describedCrc = MakeEntry("data/described.txt", "in a descriptor", 8);
  describedCrc.DataDescriptor = true;
  describedCrc.Crc = 0xDEADBEEF;
  FixtureEntry launchCrc = MakeEntry("bin/setup.exe", "MZ damaged");
  launchCrc.Crc = 1;
  const TExtractCase cases[] = {
      {"local header signature", badSignature, false},
      {"reserved block type", reservedBlock, false},
      {"unsupported method", oldMethod, false},
      {"stored CRC mismatch", storedCrc, false},
      {"deflated CRC mismatch", deflatedCrc, false},
      {"CRC mismatch in a data descriptor", describedCrc, false},
      {"the launch entry's CRC mismatch", launchCrc, true},
  };
  for (const TExtractCase& c : cases) {
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    std::vector<FixtureEntry> entries = {MakeEntry("first.txt", "11"), MakeEntry("data/sub/keep.txt", "k"), c.Broken};
    if (!c.BrokenIsLaunched) entries.push_back(MakeEntry("setup.exe", "MZ"));
    Pack(entries, 0, 2 + (c.BrokenIsLaunched ? 0 : 1));
    RunLaunchSequence();
    Expect({c.Label, "Cannot unpack the package!", "Error extracting!", false});
  }
}

// A launch path built from a central-directory name that climbs out of the private directory
// is refused before anything is extracted, whatever the local header says.
TEST_F(LaunchFailure, LaunchPathOutsideThePrivateDirectoryIsADamagedPackage) {
  struct TOutsideCase {
    const char* Name;
    const char* LocalName;  // nullptr: the same name in both headers
  };
  const TOutsideCase cases[] = {
      {"..\\..\\..\\outside\\run.exe", "run.exe"},
      {"..\\..\\..\\outside\\run.exe", nullptr},
      {"../../../outside/run.exe", "run.exe"},
      {"bin/../../run.exe", "bin/run.exe"},
      {"../run.exe", nullptr},
      {"bin/..", "bin/run.exe"},  // the private directory itself
      {"..", "run.exe"},
  };
  for (const TOutsideCase& c : cases) {
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    FixtureEntry launch = MakeEntry(c.Name, "MZ");
    if (c.LocalName != nullptr) launch.LocalName = c.LocalName;
    Pack({MakeEntry("data/first.txt", "1"), launch}, 0, 1);
    RunLaunchSequence();
    Expect({c.Name, "The package structure is damaged", "Cannot open the package", false});
  }
  // The check comes before the question too.
  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  Pack({MakeEntry("../run.exe", "MZ")}, Confirm);
  RunLaunchSequence();
  Expect({"asked first", "The package structure is damaged", "Cannot open the package", false});
}

// An encrypted entry is passed over for want of a password, not for damage: the run goes on.
// An encrypted launch entry was therefore never extracted, and its start fails with a box.
TEST_F(LaunchSequence, EncryptedEntriesAreNotDamage) {
  FixtureEntry secret = MakeEntry("setup.exe", "MZ secret");
  secret.Password = "pw";
  Pack({MakeEntry("data.txt", "plain"), secret}, 0, 1);
  Run();
  ASSERT_EQ(ScriptStarts().size(), 1u) << "the start of the encrypted launch entry is tried and fails";
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!");
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"job", "census", "start", "box"}));
  EXPECT_TRUE(TempContents().empty());

  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  FixtureEntry secretData = MakeEntry("docs/secret.txt", "hidden");
  secretData.Password = "pw";
  Pack({MakeEntry("setup.exe", "MZ"), secretData});
  Run();
  EXPECT_TRUE(ScriptBoxes().empty());
  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{".quillbox-in-use", "setup.exe"}));
  EXPECT_TRUE(TempContents().empty());
}

// Whatever keeps the program from starting (a damaged or non-Windows program, one the system
// refuses, one that is not there, an associated program that is gone), the user is told, and
// nothing is waited for: the clean-up follows at once.
TEST_F(LaunchSequence, AStartThatFailsSaysSoAndCleansUp) {
  struct TCase {
    const char* Label;
    uint32_t Error;       // CreateProcessA's error, 0 for none scripted
    bool Document;        // launched through an associated program that does not exist
  };
  const TCase cases[] = {
      {"not a Windows program", ERROR_BAD_EXE_FORMAT, false},
      {"access denied", ERROR_ACCESS_DENIED, false},
      {"program missing", ERROR_FILE_NOT_FOUND, false},
      {"associated program missing", 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({MakeEntry("data/more.txt", "m"), MakeEntry(c.Document ? "show.doc" : "setup.exe", "")}, 0, 1);
    ScriptProcessStartError(c.Error);
    ScriptSetFindExecutable(42, dir_ / "gone\\viewer.exe");
    RunLaunchSequence();
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!");
    EXPECT_EQ(ScriptBoxes()[0].Caption, "Error!");
    EXPECT_EQ(ScriptBoxes()[0].Style, 0x10u);
    EXPECT_EQ(ScriptStarts().size(), 1u);
    EXPECT_TRUE(ScriptShellStarts().empty()) << "only a program that needs elevation goes through the shell";
    EXPECT_EQ(ScriptSnapshotsTaken(), 1) << "nothing to wait for";
    EXPECT_TRUE(TempContents().empty()) << testing::PrintToString(TempContents());
  }
}

// A program that needs administrator rights cannot be created by this program (error 740);
// the shell starts it after asking the user, with the same program and arguments, and it is
// waited for as any other.
TEST_F(LaunchSequence, ElevationRequiredStartsTheSameProgramThroughTheShell) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  struct TCase {
    const char* Label;
    const char* Launch;
    bool Document;
  };
  const TCase cases[] = {{"program", "bin/setup.exe", false}, {"document", "notes/read me.txt", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({MakeEntry(c.Launch, "MZ"), MakeEntry("lib/data.bin", "d")});
    ScriptSetFindExecutable(42, viewer);
    ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
    ScriptSetCensus({10, 11, 10});
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
    ASSERT_EQ(ScriptShellStarts().size(), 1u);
    const TScriptShellStart& shell = ScriptShellStarts()[0];
    EXPECT_EQ(shell.Verb, "open");
    EXPECT_NE(shell.Mask & SEE_MASK_NOCLOSEPROCESS, 0u);
    EXPECT_EQ(shell.Show, SW_SHOWNORMAL);
    EXPECT_FALSE(shell.HasDirectory);
    ASSERT_EQ(ScriptStarts().size(), 2u);
    const TScriptStart& refused = ScriptStarts()[0];
    EXPECT_EQ(shell.File, refused.HasApplication ? refused.Application : "");
    std::string document = privateDir_ + (c.Document ? "notes\\read me.txt" : "bin\\setup.exe");
    EXPECT_EQ(shell.File, c.Document ? viewer : document);
    EXPECT_EQ(shell.Parameters, c.Document ? "\"" + document + "\"" : "");
    EXPECT_TRUE(ScriptStarts()[1].ThroughShell);
    // The refused start, the shell's, the wait, and the settling wait as after any start.
    ASSERT_GE(ScriptEvents().size(), 6u);
    std::vector<std::string> tail(ScriptEvents().end() - 6, ScriptEvents().end());
    EXPECT_EQ(tail, (std::vector<std::string>{"start", "shell", "wait", "census", "sleep", "census"}));
    EXPECT_TRUE(TempContents().empty());
  }
}

// When the user refuses the rights, nothing was started and that was the user's answer: no
// box. Any other failure of the shell is a start that failed.
TEST_F(LaunchSequence, ElevationThatDoesNotHappen) {
  for (uint32_t error : {ERROR_CANCELLED, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("lib/data.bin", "d")});
    ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
    ScriptShellExecuteError(error);
    RunLaunchSequence();
    EXPECT_EQ(ScriptShellStarts().size(), 1u);
    if (error == ERROR_CANCELLED) {
      EXPECT_TRUE(ScriptBoxes().empty());
    } else {
      ASSERT_EQ(ScriptBoxes().size(), 1u);
      EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!");
    }
    EXPECT_EQ(std::count(ScriptEvents().begin(), ScriptEvents().end(), "wait"), 0);
    EXPECT_TRUE(TempContents().empty());
  }
}

// Folder names outside the ANSI code page: a package saved in such a folder opens through the
// wide functions, and a temporary directory in one is used by its own name, in UTF-8; the
// program is started from there, its own name in the letter case it was packed with.
TEST_F(LaunchSequence, PathsOutsideTheAnsiCodePage) {
  // "Загрузки\Установка.exe" on a Western machine.
  std::string downloads = dir_ / "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8";
  ASSERT_TRUE(CreateDirectoryA(downloads.c_str(), nullptr));
  std::string package = downloads + "\\\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0.exe";
  // "Врем", a Japanese folder with an emoji ("一時😀"), and one the code page spells ("Café").
  std::string cyrillic = dir_ / "\xD0\x92\xD1\x80\xD0\xB5\xD0\xBC";
  std::string japanese = dir_ / "\xE4\xB8\x80\xE6\x99\x82\xF0\x9F\x98\x80";
  std::string latin = dir_ / "Caf\xC3\xA9";
  for (const std::string& folder : {cyrillic, japanese, latin}) ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));

  struct TCase {
    const char* Label;
    std::string Package;
    std::string Temp;
  };
  const TCase cases[] = {
      {"package in a Cyrillic folder", package, temp_},
      {"Cyrillic temporary directory", package_, cyrillic + "\\"},
      {"Japanese temporary directory with an emoji", package_, japanese + "\\"},
      {"a temporary directory the code page spells", package_, latin + "\\"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    ScriptReset();
    ScriptSetTempPath(c.Temp);
    ScriptSetModuleFileName(c.Package);
    ASSERT_TRUE(qbtest::WriteWholeFile(c.Package, BuildPackage({MakeEntry("Setup.exe", "MZ"), MakeEntry("a/b.txt", "b")}, {}).Bytes));
    std::string started;
    ScriptOnProcessStart([&](const TScriptStart& start) { started = start.Application; });
    RunLaunchSequence();
    EXPECT_TRUE(ScriptBoxes().empty()) << (ScriptBoxes().empty() ? "" : ScriptBoxes()[0].Text);
    EXPECT_EQ(started.rfind(c.Temp + "QVZ", 0), 0u) << started;
    EXPECT_EQ(started.substr(started.size() - 10), "\\Setup.exe") << started;
    EXPECT_TRUE(qbtest::ListTree(c.Temp).empty()) << testing::PrintToString(qbtest::ListTree(c.Temp));
  }
}

// Without a job (none can be made, or the launcher already runs in one that allows no other),
// the census waits as it always has.
TEST_F(LaunchSequence, SettlingWaitPollsOnceASecondUntilTheCountIsBack) {
  struct TCase {
    std::vector<int32_t> Census;
    size_t Sleeps;
    int32_t Snapshots;
  };
  const TCase cases[] = {
      {{10, 10}, 0, 2},          // nothing left behind: no sleep
      {{10, 9}, 0, 2},           // fewer than before: no sleep
      {{10, 12, 11, 10}, 2, 4},  // two descendants end one after the other
      {{10, 11, 11, 11, 8}, 3, 5},
      {{-1, 12}, 0, 1},          // no census before the start: no wait at all
      {{0, 12}, 0, 1},
      {{10, -1}, 0, 2},          // a failed census after the start counts 0
  };
  for (bool noJob : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.Census) + (noJob ? " no job" : " job not assignable"));
      Rescript();
      Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("lib/data.bin", "d")});
      ScriptSetCensus(c.Census);
      ScriptFailJobCreation(noJob);
      ScriptFailJobAssignment(!noJob);
      Run();
      EXPECT_EQ(ScriptSleeps(), std::vector<uint32_t>(c.Sleeps, 1000u));
      EXPECT_EQ(ScriptSnapshotsTaken(), c.Snapshots);
      ASSERT_EQ(ScriptStarts().size(), 1u);
      EXPECT_EQ(ScriptStarts()[0].Suspended, !noJob) << "suspended only for a job";
      EXPECT_FALSE(ScriptStarts()[0].InJob);
      std::vector<std::string> events = ScriptEvents();
      std::vector<std::string> expected = noJob ? std::vector<std::string>{"job", "census", "start", "wait"}
                                                : std::vector<std::string>{"job", "census", "start", "assign",
                                                                           "resume", "wait"};
      ASSERT_GE(events.size(), expected.size());
      EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
      EXPECT_EQ(std::count(events.begin(), events.end(), "job-query"), 0);
      EXPECT_TRUE(TempContents().empty());
    }
  }
}

// With the job, exactly the program's descendants are waited for, polled once a second:
// unrelated programs that end or start meanwhile (the census) change nothing. A job that
// cannot be asked hands over to the census.
TEST_F(LaunchSequence, JobWaitLastsUntilNoProcessOfTheJobIsActive) {
  struct TCase {
    const char* Label;
    std::vector<int32_t> Active;
    std::vector<int32_t> Census;
    size_t Sleeps;
    int32_t Queries;
    int32_t Snapshots;
  };
  const TCase cases[] = {
      {"nothing left behind", {0}, {10, 10}, 0, 1, 1},
      {"a grandchild outlives the program", {1, 1, 1, 0}, {10, 11}, 3, 4, 1},
      {"an unrelated program ends meanwhile", {2, 1, 0}, {10, 8, 8}, 2, 3, 1},
      {"an unrelated program starts meanwhile", {0}, {10, 14, 14}, 0, 1, 1},
      {"the job cannot be asked: the census", {-1}, {10, 12, 10}, 1, 1, 3},
      {"asked twice, then not", {1, -1}, {10, 10}, 1, 2, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Rescript();
    Pack({MakeEntry("setup.exe", "MZ")});
    ScriptSetJobActive(c.Active);
    ScriptSetCensus(c.Census);
    Run();
    EXPECT_EQ(ScriptSleeps(), std::vector<uint32_t>(c.Sleeps, 1000u));
    EXPECT_EQ(std::count(ScriptEvents().begin(), ScriptEvents().end(), "job-query"), c.Queries);
    EXPECT_EQ(ScriptSnapshotsTaken(), c.Snapshots);
    EXPECT_TRUE(TempContents().empty());
  }
}

TEST_F(LaunchSequence, CleanUpNeverTouchesAnythingOutsideThePrivateDirectory) {
  // The names lead out of the private directory. A local header must name its entry as the
  // directory does, so the extraction refuses them and the run fails; whatever is cleaned up
  // then, nothing outside the private directory is touched.
  ASSERT_TRUE(qbtest::WriteWholeFile(temp_ + "VICTIM.TXT", "keep"));
  ASSERT_TRUE(CreateDirectoryA((temp_ + "EMPTY").c_str(), nullptr));
  Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("../victim.txt", "v"), MakeEntry("../empty/x.txt", "v")});
  Run();
  EXPECT_TRUE(ScriptStarts().empty());
  EXPECT_EQ(qbtest::ReadWholeFile(temp_ + "VICTIM.TXT"), "keep");
  EXPECT_TRUE(qbtest::ListTree(temp_ + "EMPTY\\").empty());
  std::vector<std::string> left = TempContents();
  EXPECT_NE(std::find(left.begin(), left.end(), "EMPTY\\"), left.end());
}

// The whole private directory goes: the entries, the folders, and what the program wrote
// beside itself, however deep. A file still held open stays, with the folders above it, and
// nothing is said.
TEST_F(LaunchSequence, CleanUpRemovesWhatTheProgramWroteToo) {
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "one file held open" : "nothing held open");
    Rescript();
    Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("data/a.txt", "a"), MakeEntry("data/sub/b.txt", "b")});
    ScriptOnProcessStart([&](const TScriptStart& start) {
      std::string dir = start.Application.substr(0, start.Application.size() - 9);
      ASSERT_TRUE(qbtest::WriteWholeFile(dir + "settings.ini", "mine"));
      ASSERT_TRUE(CreateDirectoryA((dir + "cache").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryA((dir + "cache\\deep").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryA((dir + "cache\\empty").c_str(), nullptr));
      ASSERT_TRUE(qbtest::WriteWholeFile(dir + "cache\\deep\\blob.bin", "b"));
      ASSERT_TRUE(qbtest::WriteWholeFile(dir + "data\\made by the program.txt", "mine"));
      ASSERT_TRUE(SetFileAttributesA((dir + "data\\made by the program.txt").c_str(), FILE_ATTRIBUTE_READONLY));
      // The first file that the clean-up tries is in use; which one that is, the search decides.
      if (held) FaultSet(FaultDeleteFile, 0);
    });
    RunLaunchSequence();
    EXPECT_TRUE(ScriptBoxes().empty());
    std::vector<std::string> left = TempContents();
    if (!held) {
      EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
      continue;
    }
    // One file, and exactly the folders on its way.
    std::vector<std::string> files;
    for (const std::string& path : left) {
      if (path.back() != '\\') files.push_back(path);
    }
    ASSERT_EQ(files.size(), 1u) << testing::PrintToString(left);
    std::vector<std::string> expected;
    for (size_t slash = files[0].find('\\'); slash != std::string::npos; slash = files[0].find('\\', slash + 1)) {
      expected.push_back(files[0].substr(0, slash + 1));
    }
    expected.push_back(files[0]);
    EXPECT_EQ(left, expected);
  }
}

// Every outcome has its exit code: the program's own after a run, a fixed one for each of the
// launcher's boxes (never 0), ERROR_CANCELLED for an answer No or refused rights.
TEST_F(LaunchSequence, EveryOutcomeHasItsExitCode) {
  FixtureOptions noTrailer;
  noTrailer.WriteTrailer = false;
  FixtureEntry damaged = MakeEntry("data.txt", "damaged");
  damaged.Crc = 1;
  struct TCase {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    FixtureOptions Options;
    std::function<void()> Script;
    uint32_t Expected;
    size_t Boxes;
  };
  FixtureOptions confirm;
  confirm.OptionWord = Confirm;
  const std::vector<TCase> cases = {
      {"the program returned 0", {MakeEntry("setup.exe", "MZ")}, {}, [] {}, 0, 0},
      {"the program returned 3", {MakeEntry("setup.exe", "MZ")}, {}, [] { ScriptSetExitCode(3); }, 3, 0},
      {"the program returned 0xC0000005", {MakeEntry("setup.exe", "MZ")}, {}, [] { ScriptSetExitCode(0xC0000005u); },
       0xC0000005u, 0},
      {"the answer Yes, the program's code", {MakeEntry("setup.exe", "MZ")}, confirm, [] { ScriptSetExitCode(7); }, 7, 1},
      {"the answer No", {MakeEntry("setup.exe", "MZ")}, confirm, [] { ScriptAnswerBoxes({IDNO}); }, ExitCancelled, 1},
      {"no temporary name", {MakeEntry("setup.exe", "MZ")}, {}, [] { ScriptFailTempFileName(true); },
       ExitTemporaryDirectory, 1},
      {"no private directory", {MakeEntry("setup.exe", "MZ")}, {}, [] { FaultSet(FaultCreateDirectory, 0, true); },
       ExitTemporaryDirectory, 1},
      {"a damaged package", {MakeEntry("setup.exe", "MZ")}, noTrailer, [] {}, ExitCannotOpen, 1},
      {"a failed extraction", {damaged, MakeEntry("setup.exe", "MZ")}, [] {
         FixtureOptions o;
         o.LaunchIndex = 1;
         return o;
       }(), [] {}, ExitCannotUnpack, 1},
      {"no associated program", {MakeEntry("a.qbz", "doc")}, {}, [] {}, ExitNoAssociatedProgram, 1},
      {"a start that fails", {MakeEntry("setup.exe", "MZ")}, {}, [] { ScriptProcessStartError(ERROR_BAD_EXE_FORMAT); },
       ExitCannotStart, 1},
      {"elevation refused", {MakeEntry("setup.exe", "MZ")}, {}, [] {
         ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
         ScriptShellExecuteError(ERROR_CANCELLED);
       }, ExitCancelled, 0},
      {"elevation given, the program's code", {MakeEntry("setup.exe", "MZ")}, {}, [] {
         ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
         ScriptSetExitCode(3010);
       }, 3010, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Rescript();
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage(c.Entries, c.Options).Bytes));
    c.Script();
    EXPECT_EQ(RunLaunchSequence(), c.Expected);
    EXPECT_EQ(ScriptBoxes().size(), c.Boxes);
    EXPECT_TRUE(TempContents().empty());
  }
}

// A document opens as the shell opens it: the association's whole command for "open", its
// variables expanded, the document's path in place of %1 or %L (quoted unless the command
// quotes it), the other placeholders dropped, started as the command line it is. Nothing
// from the document's own path is ever expanded.
TEST_F(LaunchSequence, DocumentsOpenWithTheAssociationsCommand) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "root").c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(dir_ / "root\\msiexec.exe", "MZ"));
  ASSERT_EQ(setenv("QB_TEST_ROOT", (dir_ / "root").c_str(), 1), 0);
  ASSERT_EQ(setenv("PATHLIKE", "expanded!", 1), 0);
  struct TCase {
    const char* Entry;
    std::string Command;   // the association's, "" for none
    std::string Expected;  // with <doc> for the document's path
  };
  const TCase cases[] = {
      {"notes.qbt", "\"" + viewer + "\" \"%1\"", "\"" + viewer + "\" \"<doc>\""},
      {"notes.qbt", viewer + " %1", viewer + " \"<doc>\""},
      {"notes.qbt", viewer + " %L /x", viewer + " \"<doc>\" /x"},
      {"notes.qbt", "\"" + viewer + "\" \"%l\" %2 %* %I %d", "\"" + viewer + "\" \"<doc>\"    "},
      {"product.msi", "\"%QB_TEST_ROOT%\\msiexec.exe\" /i \"%1\" %*", "\"" + dir_ / "root\\msiexec.exe\" /i \"<doc>\" "},
      {"notes.qbt", "\"" + viewer + "\" /rate 100% \"%1\"", "\"" + viewer + "\" /rate 100% \"<doc>\""},
      {"100%PATHLIKE%.qbt", "\"" + viewer + "\" \"%1\"", "\"" + viewer + "\" \"<doc>\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Command);
    Rescript();
    Pack({MakeEntry(c.Entry, "doc"), MakeEntry("lib/data.bin", "d")});
    std::string extension = std::string(c.Entry).substr(std::string(c.Entry).rfind('.'));
    ScriptSetAssociation(extension, c.Command);
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
    EXPECT_TRUE(ScriptFindQueries().empty()) << "the association gave a command";
    ASSERT_EQ(ScriptAssocQueries().size(), 1u);
    const TScriptAssocQuery& query = ScriptAssocQueries()[0];
    EXPECT_EQ(query.Flags, 0u);
    EXPECT_EQ(query.What, 1u) << "ASSOCSTR_COMMAND";
    EXPECT_EQ(query.Association, extension);
    EXPECT_EQ(query.Extra, "open");
    ASSERT_EQ(ScriptStarts().size(), 1u);
    EXPECT_FALSE(ScriptStarts()[0].HasApplication) << "the system takes the program from the command line";
    std::string document = privateDir_;
    document += c.Entry;
    std::string expected = c.Expected;
    expected.replace(expected.find("<doc>"), 5, document);
    EXPECT_EQ(ScriptStarts()[0].CommandLine, expected);
    EXPECT_TRUE(ScriptStarts()[0].InJob);
    EXPECT_TRUE(TempContents().empty());
  }
  unsetenv("QB_TEST_ROOT");
  unsetenv("PATHLIKE");
}

// Without a command from the association (none registered, an empty one, no shlwapi at all),
// FindExecutableA names the program as before.
TEST_F(LaunchSequence, NoAssociationCommandFallsBackToFindExecutable) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    Rescript();
    Pack({MakeEntry("notes.qbt", "doc")});
    if (variant == 1) ScriptSetAssociation(".qbt", "");
    if (variant == 2) {
      ScriptSetAssociation(".qbt", viewer + " %1");
      ScriptShlwapiMissing(true);
    }
    ScriptSetFindExecutable(42, viewer);
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
    EXPECT_EQ(ScriptFindQueries().size(), 1u);
    ASSERT_EQ(ScriptStarts().size(), 1u);
    EXPECT_EQ(ScriptStarts()[0].Application, viewer);
    EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + viewer + "\" \"" + privateDir_ + "notes.qbt\"");
  }
}

// A batch file runs in the system's command processor, named by its full path (never one from
// the current folder), with the batch file's own path quoted inside the command; a .com
// program starts directly. Neither asks the associations.
TEST_F(LaunchSequence, BatchFilesRunInTheSystemsCommandProcessorComProgramsDirectly) {
  std::string system = dir_ / "system32";
  ASSERT_TRUE(CreateDirectoryA(system.c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(system + "\\cmd.exe", "MZ"));
  struct TCase {
    const char* Entry;
    const char* PackageArguments;
    bool Batch;
  };
  const TCase cases[] = {
      {"install.bat", "", true}, {"bin/Run Me.cmd", "/quiet \"two words\"", true}, {"tool.com", "-x", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    Rescript();
    ScriptSetSystemDirectory(system);
    ScriptSetCommandLine(std::string("\"") + package_ + "\" " + c.PackageArguments);
    Pack({MakeEntry(c.Entry, "@echo off"), MakeEntry("lib/data.bin", "d")});
    ScriptSetFindExecutable(42, dir_ / "system32\\cmd.exe");
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
    EXPECT_TRUE(ScriptFindQueries().empty());
    EXPECT_TRUE(ScriptAssocQueries().empty());
    ASSERT_EQ(ScriptStarts().size(), 1u);
    std::string entry = c.Entry;
    for (char& ch : entry) ch = ch == '/' ? '\\' : ch;
    std::string path = privateDir_ + entry;
    std::string arguments = *c.PackageArguments != 0 ? std::string(" ") + c.PackageArguments : "";
    if (c.Batch) {
      EXPECT_EQ(ScriptStarts()[0].Application, system + "\\cmd.exe");
      EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + system + "\\cmd.exe\" /c \"\"" + path + "\"" + arguments + "\"");
    } else {
      EXPECT_EQ(ScriptStarts()[0].Application, path);
      EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + path + "\"" + arguments);
    }
    EXPECT_TRUE(TempContents().empty());
  }
}

// Everything on the package's own command line after its program name (found by Windows' own
// rule: quoted to the next quote, else to the first blank or tab; the blanks behind it
// skipped) goes behind the started program's command line, unchanged, whichever way the
// program is started.
TEST_F(LaunchSequence, ArgumentsPassThroughUnchanged) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  struct TCase {
    std::string PackageLine;
    std::string Passed;  // "" for none
  };
  const TCase cases[] = {
      {"\"C:\\Users\\A B\\Downloads\\setup-package.exe\" /quiet", "/quiet"},
      {"setup-package.exe /a \"b c\"  d\\\"e ", "/a \"b c\"  d\\\"e "},
      {"\"C:\\x y.exe\"", ""},
      {"C:\\x.exe", ""},
      {"C:\\x.exe   ", ""},
      {"C:\\x.exe\t\t/x\ty", "/x\ty"},
      {"\"C:\\x y.exe\"/s", "/s"},
      {"\"C:\\unclosed /s", ""},
  };
  for (const char* launch : {"setup.exe", "notes.qbt", "elevated"}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(launch) + ": " + c.PackageLine);
      Rescript();
      ScriptSetCommandLine(c.PackageLine);
      bool document = std::string(launch) == "notes.qbt";
      bool elevated = std::string(launch) == "elevated";
      Pack({MakeEntry(document ? "notes.qbt" : "setup.exe", "MZ")});
      ScriptSetAssociation(".qbt", "\"" + viewer + "\" \"%1\" %*");
      if (elevated) ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
      Run();
      EXPECT_TRUE(ScriptBoxes().empty());
      std::string tail = c.Passed.empty() ? "" : " " + c.Passed;
      std::string own = "\"" + privateDir_ + (document ? "notes.qbt" : "setup.exe") + "\"";
      ASSERT_FALSE(ScriptStarts().empty());
      if (document) {
        EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + viewer + "\" " + own + " " + tail);
      } else {
        EXPECT_EQ(ScriptStarts()[0].CommandLine, own + tail);
      }
      if (elevated) {
        ASSERT_EQ(ScriptShellStarts().size(), 1u);
        EXPECT_EQ(ScriptShellStarts()[0].Parameters, c.Passed);
      }
    }
  }
}

// A command line that would be cut at its capacity would give the program other arguments
// than the package was given: the program is not started.
TEST_F(LaunchSequence, ArgumentsTooLongForTheCommandLineStartNothing) {
  Pack({MakeEntry("setup.exe", "MZ")});
  ScriptSetCommandLine("pkg.exe " + std::string(TextCapacity, 'a'));
  EXPECT_EQ(RunLaunchSequence(), ExitCannotStart);
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!");
  EXPECT_TRUE(ScriptStarts().empty());
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, PrivateDirectoryUnderATempPathWithBlanks) {
  std::string spaced = dir_ / "my temp folder\\";
  ASSERT_TRUE(CreateDirectoryA(spaced.c_str(), nullptr));
  ScriptSetTempPath(spaced);
  Pack({MakeEntry("setup.exe", "MZ")});
  std::string application;
  std::string commandLine;
  ScriptOnProcessStart([&](const TScriptStart& start) {
    application = start.Application;
    commandLine = start.CommandLine;
  });
  RunLaunchSequence();
  ASSERT_EQ(application.rfind(spaced + "QVZ", 0), 0u) << application;
  EXPECT_EQ(commandLine, "\"" + application + "\"");
  EXPECT_TRUE(qbtest::ListTree(spaced).empty());
}

TEST(DllSearch, RestrictedToSystem32ThenCurrentFolderTakenOut) {
  ScriptReset();
  RestrictDllSearch();
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"dll-directories", "dll-directory"}));
  EXPECT_EQ(ScriptDefaultDllDirectories(), std::vector<uint32_t>{0x800u});
  EXPECT_EQ(ScriptDllDirectories(), std::vector<std::string>{""});

  ScriptReset();
  ScriptFunctionMissing("SetDefaultDllDirectories");
  RestrictDllSearch();
  EXPECT_TRUE(ScriptDefaultDllDirectories().empty()) << "an older system without the function";
  EXPECT_EQ(ScriptDllDirectories(), std::vector<std::string>{""});
  ScriptReset();
}

}  // namespace

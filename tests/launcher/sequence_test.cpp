// The launch sequence against the scripted POSIX stand-ins: every step's calls, the boxes with
// their exact texts, captions and styles, what is started and how, the settling wait, and
// what the clean-up removes and leaves, seen on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "launcher/census.h"
#include "launcher/dll_search.h"
#include "launcher/launch.h"
#include "platform/fault.h"
#include "platform/posix_script.h"
#include "sfxeng/engine.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"

namespace {

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;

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

  qbtest::TempDir dir_;
  std::string temp_;
  std::string package_;
  std::string privateDir_;
  std::vector<std::string> treeAtStart_;
};

FixtureEntry File(const std::string& name, const std::string& data, uint16_t method = 0) {
  FixtureEntry e;
  e.Name = name;
  e.Data = data;
  e.Method = method;
  return e;
}

TEST_F(LaunchSequence, StartsALowerCaseExeByItsQuotedFullPathAndRemovesEverything) {
  Pack({File("readme.txt", "words", 8), File("setup.exe", std::string(3000, 'x'), 8)}, 0, 1);
  Run();

  ASSERT_EQ(ScriptStarts().size(), 1u);
  const TScriptStart& start = ScriptStarts()[0];
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{"README.TXT", "SETUP.EXE"}));
  ASSERT_EQ(privateDir_.rfind(temp_ + "QVZ", 0), 0u) << privateDir_;
  EXPECT_EQ(privateDir_.substr(privateDir_.size() - 5), ".TMP\\");
  EXPECT_TRUE(start.HasApplication);
  EXPECT_EQ(start.Application, privateDir_ + "SETUP.EXE");
  EXPECT_EQ(start.CommandLine, "\"" + privateDir_ + "SETUP.EXE\"");
  EXPECT_FALSE(start.HasCurrentDirectory) << "the program keeps the launcher's current directory";
  EXPECT_TRUE(ScriptBoxes().empty());
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"census", "start", "wait", "census"}));
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, LaunchEntryInASubDirectoryStartsFromThereAndTheFoldersGoToo) {
  Pack({File("docs/", ""), File("docs/img/logo.bmp", "BM"), File("bin/Tool.Exe", "MZ"), File("a/b/c/deep.txt", "d")},
       0, 2);
  Run();

  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(ScriptStarts()[0].Application, privateDir_ + "BIN\\TOOL.EXE");
  EXPECT_EQ(ScriptStarts()[0].CommandLine, "\"" + privateDir_ + "BIN\\TOOL.EXE\"");
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{"A\\", "A\\B\\", "A\\B\\C\\", "A\\B\\C\\DEEP.TXT", "BIN\\",
                                                    "BIN\\TOOL.EXE", "DOCS\\", "DOCS\\IMG\\", "DOCS\\IMG\\LOGO.BMP"}));
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, QuestionNamesTheEntryByFileNameAndYesGoesOn) {
  Pack({File("docs/Readme.txt", "r"), File("setup.exe", "MZ")}, Confirm, 1);
  ScriptAnswerBoxes({IDYES});
  Run();

  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, std::string("SETUP.EXE") + Question);
  EXPECT_EQ(ScriptBoxes()[0].Caption, "Torvanel Quillbox");
  EXPECT_EQ(ScriptBoxes()[0].Style, 0x24u);
  EXPECT_EQ(ScriptStarts().size(), 1u);
  EXPECT_TRUE(TempContents().empty());

  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  Pack({File("docs/Readme.txt", "r"), File("setup.exe", "MZ")}, Confirm, 0);
  ScriptAnswerBoxes({IDNO});
  Run();
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, std::string("README.TXT") + Question);
}

TEST_F(LaunchSequence, AnyAnswerButYesExtractsNothingStartsNothingLeavesNothing) {
  for (int answer : {IDNO, IDOK, 2 /* IDCANCEL */, 0}) {
    SCOPED_TRACE(answer);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({File("setup.exe", "MZ")}, Confirm);
    ScriptAnswerBoxes({answer});
    Run();
    EXPECT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_EQ(ScriptSnapshotsTaken(), 0);
    EXPECT_TRUE(TempContents().empty());
  }
}

TEST_F(LaunchSequence, OtherEntriesStartThroughTheAssociatedProgramBothPathsQuoted) {
  Pack({File("notes/Read Me.txt", "hello"), File("x.bin", "b")});
  ScriptSetFindExecutable(42, "C:\\Program Files\\Viewer\\view.exe");
  Run();

  ASSERT_EQ(ScriptFindQueries().size(), 1u);
  const std::string document = ScriptFindQueries()[0].File;
  EXPECT_EQ(document.rfind(temp_ + "QVZ", 0), 0u) << document;
  EXPECT_EQ(document.substr(document.size() - 22), ".TMP\\NOTES\\READ ME.TXT");
  EXPECT_FALSE(ScriptFindQueries()[0].DirectoryIsNull);
  EXPECT_EQ(ScriptFindQueries()[0].Directory, "");
  ASSERT_EQ(ScriptStarts().size(), 1u);
  // The stand-in cannot start a program that is not on disk: only the request is checked.
  EXPECT_EQ(ScriptStarts()[0].Application, "C:\\Program Files\\Viewer\\view.exe");
  EXPECT_EQ(ScriptStarts()[0].CommandLine,
            "\"C:\\Program Files\\Viewer\\view.exe\" \"" + document + "\"");
  EXPECT_TRUE(ScriptBoxes().empty());
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, AssociatedProgramThatExistsIsStarted) {
  std::string viewer = dir_ / "viewer";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "#!"));
  Pack({File("a.doc", "hello")});
  ScriptSetFindExecutable(33, viewer);
  bool documentThere = false;
  ScriptOnProcessStart([&](const TScriptStart& start) {
    EXPECT_EQ(start.Application, viewer);
    std::string document = start.CommandLine.substr(viewer.size() + 4, start.CommandLine.size() - viewer.size() - 5);
    documentThere = qbtest::PathExists(document);
  });
  RunLaunchSequence();
  EXPECT_TRUE(documentThere);
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"find", "census", "start", "wait", "census"}));
  EXPECT_TRUE(TempContents().empty());
}

TEST_F(LaunchSequence, NoAssociatedProgramShowsItsBoxAndRemovesWhatWasExtracted) {
  for (intptr_t result : {0, 2, 31, 32}) {
    SCOPED_TRACE(result);
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({File("a.doc", "hello"), File("pics/sub/b.png", "png")});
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
  Pack({File("setup.exe", "MZ")});
  ScriptFailTempFileName(true);
  RunLaunchSequence();
  Expect({"temp name", "Cannot get temp file name", "Error", false});
}

TEST_F(LaunchFailure, NoPrivateDirectoryLeavesNotEvenTheReservedFile) {
  Pack({File("setup.exe", "MZ")});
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
      {"no trailer", {File("setup.exe", "MZ")}, noTrailer, false},
      {"wrong marker", {File("setup.exe", "MZ")}, wrongMarker, false},
      {"launch index past the last entry", {File("a.exe", "MZ"), File("b.exe", "MZ")}, indexPastEnd, false},
      {"launch index 0xFFFF", {File("a.exe", "MZ")}, farIndex, false},
      {"no entries at all", {}, {}, false},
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
  FixtureEntry badSignature = File("data/second.txt", "22");
  badSignature.LocalSignature = 0x04034B51;
  FixtureEntry reservedBlock = File("data/block.bin", "never decoded", 8);
  reservedBlock.Compressed = std::string("\x07\0\0\0", 4);  // final block of the reserved type 3
  FixtureEntry oldMethod = File("data/old.bin", "imploded", 6);
  FixtureEntry storedCrc = File("data/sub/stored.txt", "stored bytes");
  storedCrc.Crc = 0x12345678;
  FixtureEntry deflatedCrc = File("data/sub/deflated.txt", std::string(5000, 'd'), 8);
  deflatedCrc.Crc = 0;
  FixtureEntry describedCrc = File("data/described.txt", "in a descriptor", 8);
  describedCrc.DataDescriptor = true;
  describedCrc.Crc = 0xDEADBEEF;
  FixtureEntry launchCrc = File("bin/setup.exe", "MZ damaged");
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
    std::vector<FixtureEntry> entries = {File("first.txt", "11"), File("data/sub/keep.txt", "k"), c.Broken};
    if (!c.BrokenIsLaunched) entries.push_back(File("setup.exe", "MZ"));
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
    FixtureEntry launch = File(c.Name, "MZ");
    if (c.LocalName != nullptr) launch.LocalName = c.LocalName;
    Pack({File("data/first.txt", "1"), launch}, 0, 1);
    RunLaunchSequence();
    Expect({c.Name, "The package structure is damaged", "Cannot open the package", false});
  }
  // The check comes before the question too.
  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  Pack({File("../run.exe", "MZ")}, Confirm);
  RunLaunchSequence();
  Expect({"asked first", "The package structure is damaged", "Cannot open the package", false});
}

// An encrypted entry is passed over for want of a password, not for damage: the run goes on.
TEST_F(LaunchSequence, EncryptedEntriesAreNotDamage) {
  FixtureEntry secret = File("setup.exe", "MZ secret");
  secret.Password = "pw";
  Pack({File("data.txt", "plain"), secret}, 0, 1);
  Run();
  ASSERT_EQ(ScriptStarts().size(), 1u) << "the start of the encrypted launch entry is tried and fails";
  EXPECT_TRUE(ScriptBoxes().empty());
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"census", "start", "wait", "census"}));
  EXPECT_TRUE(TempContents().empty());

  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  FixtureEntry secretData = File("docs/secret.txt", "hidden");
  secretData.Password = "pw";
  Pack({File("setup.exe", "MZ"), secretData});
  Run();
  EXPECT_TRUE(ScriptBoxes().empty());
  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{"SETUP.EXE"}));
  EXPECT_TRUE(TempContents().empty());
}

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
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Census));
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    Pack({File("setup.exe", "MZ"), File("lib/data.bin", "d")});
    ScriptSetCensus(c.Census);
    Run();
    EXPECT_EQ(ScriptSleeps(), std::vector<uint32_t>(c.Sleeps, 1000u));
    EXPECT_EQ(ScriptSnapshotsTaken(), c.Snapshots);
    std::vector<std::string> events = ScriptEvents();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"census", "start", "wait"}));
    EXPECT_TRUE(TempContents().empty());
  }
}

TEST_F(LaunchSequence, CleanUpNeverTouchesAnythingOutsideThePrivateDirectory) {
  // The names lead out of the private directory. A local header must name its entry as the
  // directory does, so the extraction refuses them and the run fails; whatever is cleaned up
  // then, nothing outside the private directory is touched.
  ASSERT_TRUE(qbtest::WriteWholeFile(temp_ + "VICTIM.TXT", "keep"));
  ASSERT_TRUE(CreateDirectoryA((temp_ + "EMPTY").c_str(), nullptr));
  Pack({File("setup.exe", "MZ"), File("../victim.txt", "v"), File("../empty/x.txt", "v")});
  Run();
  EXPECT_TRUE(ScriptStarts().empty());
  EXPECT_EQ(qbtest::ReadWholeFile(temp_ + "VICTIM.TXT"), "keep");
  EXPECT_TRUE(qbtest::ListTree(temp_ + "EMPTY\\").empty());
  std::vector<std::string> left = TempContents();
  EXPECT_NE(std::find(left.begin(), left.end(), "EMPTY\\"), left.end());
}

TEST_F(LaunchSequence, CleanUpRemovesNothingThatIsNotEmpty) {
  Pack({File("setup.exe", "MZ"), File("data/a.txt", "a"), File("data/sub/b.txt", "b")});
  ScriptOnProcessStart([this](const TScriptStart& start) {
    std::string dir = start.Application.substr(0, start.Application.size() - 9);
    ASSERT_TRUE(qbtest::WriteWholeFile(dir + "DATA\\made by the program.txt", "mine"));
  });
  RunLaunchSequence();
  std::vector<std::string> left = TempContents();
  ASSERT_EQ(left.size(), 3u) << testing::PrintToString(left);
  EXPECT_EQ(left[1], left[0] + "DATA\\");
  EXPECT_EQ(left[2], left[0] + "DATA\\made by the program.txt");
}

TEST_F(LaunchSequence, PrivateDirectoryUnderATempPathWithBlanks) {
  std::string spaced = dir_ / "my temp folder\\";
  ASSERT_TRUE(CreateDirectoryA(spaced.c_str(), nullptr));
  ScriptSetTempPath(spaced);
  Pack({File("setup.exe", "MZ")});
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

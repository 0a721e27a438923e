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
#include "launcher/launch_settings.h"
#include "launcher/wide_text.h"
#include "platform/fault.h"
#include "platform/posix_script.h"
#include "platform/posix_shared.h"
#include "platform/posix_window_script.h"
#include "sfxeng/engine.h"
#include "sys/text.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace {

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

constexpr uint16_t Confirm = 2;
const char* const Question = " will be extracted and launched!\r\rContinue?";
// A package without settings is titled by its file name without ".exe": the fixture's
// package.exe.
const char* const DefaultTitle = "package";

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
  }
  void TearDown() override {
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

// The settings resource as `quillbox pack` lays it out (launcher/settings_format.h), built
// here field by field: version, flags, then title, prompt and arguments, each its count of
// UTF-16 units, the units and a zero unit.
std::string SettingsResource(uint16_t flags, const std::string& title, const std::string& prompt = "",
                             const std::string& args = "", uint16_t version = 1) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  unit(version);
  unit(flags);
  for (const std::string* text : {&title, &prompt, &args}) {
    std::u16string wide = PosixWideFromUtf8(text->c_str());
    unit(static_cast<uint32_t>(wide.size()));
    for (char16_t c : wide) unit(c);
    unit(0);
  }
  return out;
}

// Every setting and its default as the sequence uses them: the title on the question and on
// every box, the package's own question, --args before the package's arguments, the
// program's current folder, and the variables that tell it where it came from.
TEST_F(LaunchSequence, SettingsGiveTheTitleQuestionArgumentsFolderAndTheirDefaults) {
  const std::string cyrillic = "\xD0\x97\xD0\xB5\xD0\xB1\xD1\x80\xD0\xB0";  // "Зебра"
  struct TCase {
    const char* Label;
    bool Resource;
    std::string Bytes;
    const char* Launch;
    std::string Caption, Question;
    std::string Arguments;        // behind the program's quoted path
    std::string CurrentFolder;    // below the private directory; "-" for the caller's
  };
  const TCase cases[] = {
      {"no settings", false, "", "setup.exe", DefaultTitle, std::string("setup.exe") + Question, " own", "-"},
      {"every default", true, SettingsResource(0, ""), "setup.exe", DefaultTitle, std::string("setup.exe") + Question,
       " own", "-"},
      {"a title", true, SettingsResource(0, "Zebra Tool"), "setup.exe", "Zebra Tool",
       std::string("setup.exe") + Question, " own", "-"},
      {"a question", true, SettingsResource(0, "", "Install Zebra?\nIt takes a minute."), "setup.exe", DefaultTitle,
       "Install Zebra?\nIt takes a minute.", " own", "-"},
      {"arguments", true, SettingsResource(0, "", "", "/S \"/D=C:\\Program Files\\Zebra\""), "setup.exe",
       DefaultTitle, std::string("setup.exe") + Question, " /S \"/D=C:\\Program Files\\Zebra\" own", "-"},
      {"run in unpacked, at the top", true, SettingsResource(1, ""), "setup.exe", DefaultTitle,
       std::string("setup.exe") + Question, " own", ""},
      {"run in unpacked, in a folder", true, SettingsResource(1, ""), "bin/setup.exe", DefaultTitle,
       std::string("setup.exe") + Question, " own", "bin"},
      {"Cyrillic title and question", true, SettingsResource(2, cyrillic, cyrillic + "?"), "setup.exe", cyrillic,
       cyrillic + "?", " own", "-"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Rescript();
    if (c.Resource) ScriptSetResource(c.Bytes);
    ScriptSetCommandLine("\"" + package_ + "\" own");
    Pack({MakeEntry(c.Launch, "MZ"), MakeEntry("data/a.txt", "a")}, Confirm);
    Run();
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Caption, c.Caption);
    EXPECT_EQ(ScriptBoxes()[0].Text, c.Question);
    ASSERT_EQ(ScriptStarts().size(), 1u);
    const TScriptStart& start = ScriptStarts()[0];
    std::string program = privateDir_ + (std::string(c.Launch) == "setup.exe" ? "setup.exe" : "bin\\setup.exe");
    EXPECT_EQ(start.Application, program);
    EXPECT_EQ(start.CommandLine, "\"" + program + "\"" + c.Arguments);
    if (c.CurrentFolder == "-") {
      EXPECT_FALSE(start.HasCurrentDirectory);
    } else {
      EXPECT_TRUE(start.HasCurrentDirectory);
      std::string folder = privateDir_ + c.CurrentFolder;
      if (c.CurrentFolder.empty()) folder.pop_back();  // the private directory, without its backslash
      EXPECT_EQ(start.CurrentDirectory, folder);
    }
    EXPECT_EQ(start.PackageVariable, package_);
    EXPECT_EQ(start.DirVariable, privateDir_.substr(0, privateDir_.size() - 1));
    EXPECT_TRUE(TempContents().empty());
  }
}

// The title captions the failure boxes too, and a start through the shell (elevation) gets
// the same folder and variables.
TEST_F(LaunchSequence, SettingsReachTheFailureBoxesAndTheShellsStart) {
  ScriptSetResource(SettingsResource(1, "Zebra Tool", "", "/S"));
  Pack({MakeEntry("bin/setup.exe", "MZ")});
  ScriptProcessStartError(ERROR_ELEVATION_REQUIRED);
  Run();
  ASSERT_EQ(ScriptShellStarts().size(), 1u);
  EXPECT_EQ(ScriptShellStarts()[0].Directory, privateDir_ + "bin");
  EXPECT_EQ(ScriptShellStarts()[0].Parameters, "/S");
  ASSERT_EQ(ScriptStarts().size(), 2u);
  EXPECT_EQ(ScriptStarts()[1].PackageVariable, package_);
  EXPECT_EQ(ScriptStarts()[1].DirVariable, privateDir_.substr(0, privateDir_.size() - 1));

  Rescript();
  ScriptSetResource(SettingsResource(0, "Zebra Tool"));
  Pack({MakeEntry("setup.exe", "MZ")});
  ScriptProcessStartError(ERROR_BAD_EXE_FORMAT);
  EXPECT_EQ(RunLaunchSequence(), ExitCannotStart);
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Caption, "Zebra Tool");
  EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!\nsetup.exe: error 193");
}

// Settings that cannot be read make the package a damaged one before anything is made: its
// box, its exit code, no private directory.
TEST_F(LaunchSequence, DamagedSettingsAreADamagedPackage) {
  std::string good = SettingsResource(0, "T");
  auto with = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", SettingsResource(0, "T", "", "", 2)},
      {"an unknown flag", SettingsResource(4, "T")},
      {"a count past the end", with(4, 50)},
      {"no terminator", with(8, 'x')},
      {"bytes behind", good + std::string(2, '\0')},
      {"cut short", good.substr(0, good.size() - 2)},
      {"too short for its header", std::string(2, '\1')},
      {"a text over the limit", SettingsResource(0, std::string(1025, 'a'))},
  };
  for (const auto& [label, bytes] : cases) {
    SCOPED_TRACE(label);
    Rescript();
    ScriptSetResource(bytes);
    Pack({MakeEntry("setup.exe", "MZ")});
    EXPECT_EQ(RunLaunchSequence(), ExitCannotOpen);
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text, "The package structure is damaged\n" + package_);
    EXPECT_EQ(ScriptBoxes()[0].Caption, DefaultTitle);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_TRUE(TempContents().empty());
  }
}

// The settings as the launcher holds them: the cache flag too (read, nothing behind it yet),
// and the default title, the package's file name without a final ".exe" in any case.
TEST(LaunchSettings, EveryFieldAndTheDefaultTitle) {
  ScriptReset();
  ScriptSetResource(SettingsResource(3, "Title", "Prompt", "Args"));
  std::u16string path = u"C:\\Downloads\\Zebra.exe";
  TLaunchSettings settings;
  ASSERT_TRUE(ReadLaunchSettings(&path[0], settings));
  EXPECT_EQ(PosixUtf8FromWide(settings.Title), "Title");
  EXPECT_EQ(PosixUtf8FromWide(settings.Prompt), "Prompt");
  EXPECT_EQ(PosixUtf8FromWide(settings.Args), "Args");
  EXPECT_TRUE(settings.RunInUnpacked);
  EXPECT_TRUE(settings.Cache);

  const std::pair<const char*, const char*> titles[] = {
      {"C:\\Downloads\\ZebraSetup.exe", "ZebraSetup"}, {"Z:\\x\\SETUP.EXE", "SETUP"},
      {"C:\\x\\tool.exe.exe", "tool.exe"},           {"C:\\x\\notes.txt", "notes.txt"},
      {"\\\\server\\share\\a.Exe", "a"},         {"C:\\x\\.exe", ".exe"},
      {"plain", "plain"},
  };
  for (const auto& [given, title] : titles) {
    SCOPED_TRACE(given);
    ScriptReset();
    std::u16string copy = PosixWideFromUtf8(given);
    ASSERT_TRUE(ReadLaunchSettings(&copy[0], settings));
    EXPECT_EQ(PosixUtf8FromWide(settings.Title), title);
    EXPECT_EQ(settings.Prompt[0], 0);
    EXPECT_EQ(settings.Args[0], 0);
    EXPECT_FALSE(settings.RunInUnpacked);
    EXPECT_FALSE(settings.Cache);
  }
  ScriptReset();
}

TEST_F(LaunchSequence, QuestionNamesTheEntryByFileNameAndYesGoesOn) {
  Pack({MakeEntry("docs/Readme.txt", "r"), MakeEntry("setup.exe", "MZ")}, Confirm, 1);
  ScriptAnswerBoxes({IDYES});
  Run();

  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text, std::string("setup.exe") + Question);
  EXPECT_EQ(ScriptBoxes()[0].Caption, DefaultTitle);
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

// A document starts through the program its association names, as the shell resolved it to
// a full path: that path is the program started, whatever the command's own first word is, so
// a bare name is never searched for from the launcher's folder.
TEST_F(LaunchSequence, OtherEntriesStartThroughTheAssociatedProgramByItsFullPath) {
  std::string viewer = dir_ / "Program Files\\Viewer\\view.exe";
  ASSERT_TRUE(CreateDirectoryA((dir_ / "Program Files").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir_ / "Program Files\\Viewer").c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  // A program of the bare name beside the package, where a search would look first.
  ASSERT_TRUE(qbtest::WriteWholeFile(dir_ / "view.exe", "MZ planted"));
  Pack({MakeEntry("notes/Read Me.txt", "hello"), MakeEntry("x.bin", "b")});
  ScriptSetAssociation(".txt", "view.exe /open \"%1\"", viewer);
  Run();

  ASSERT_EQ(ScriptAssocQueries().size(), 2u);
  EXPECT_EQ(ScriptAssocQueries()[0].What, 1u) << "ASSOCSTR_COMMAND";
  EXPECT_EQ(ScriptAssocQueries()[1].What, 2u) << "ASSOCSTR_EXECUTABLE";
  EXPECT_EQ(ScriptAssocQueries()[1].Association, ".txt");
  EXPECT_EQ(ScriptAssocQueries()[1].Extra, "open");
  ASSERT_EQ(ScriptStarts().size(), 1u);
  const TScriptStart& start = ScriptStarts()[0];
  EXPECT_TRUE(start.HasApplication);
  EXPECT_EQ(start.Application, viewer);
  std::string document = start.CommandLine.substr(std::string("view.exe /open \"").size());
  document.pop_back();
  EXPECT_EQ(document.rfind(temp_ + "QVZ", 0), 0u) << document;
  EXPECT_EQ(document, privateDir_ + "notes\\Read Me.txt");
  EXPECT_EQ(start.CommandLine, "view.exe /open \"" + document + "\"");
  EXPECT_EQ(treeAtStart_, (std::vector<std::string>{".quillbox-in-use", "notes\\", "notes\\Read Me.txt", "x.bin"}));
  EXPECT_TRUE(ScriptBoxes().empty());
  EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"assoc", "assoc", "job", "census", "start", "assign", "resume",
                                                      "wait", "job-query"}));
  EXPECT_TRUE(TempContents().empty());
}

// The shell may resolve a bare name to a file in the package's own folder or the current
// folder (the folders a program search takes first, the folders of a download): such a
// program is looked for again in the folders of PATH alone. A command that names its
// program by full path is taken as it is, wherever that is.
TEST_F(LaunchSequence, ABareNameTheShellFoundBesideThePackageIsLookedForOnThePathAlone) {
  std::string tools = dir_ / "tools";
  ASSERT_TRUE(CreateDirectoryA(tools.c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(tools + "\\qbzview.exe", "MZ real"));
  std::string planted = dir_ / "qbzview.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(planted, "MZ planted"));
  // The current folder, with a program of that name in it too.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  std::string current = dir_ / "here\\";
  ASSERT_TRUE(CreateDirectoryA(current.c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(current + "qbzview.exe", "MZ current"));
  std::string posixCurrent = current;
  std::replace(posixCurrent.begin(), posixCurrent.end(), '\\', '/');
  ASSERT_EQ(chdir(posixCurrent.c_str()), 0);
  struct TCase {
    const char* Label;
    std::string Command, ShellAnswer, Path;
    std::string Started;  // "" for the box of no associated program
  };
  const TCase cases[] = {
      {"found beside the package, then on PATH", "qbzview.exe /open \"%1\"", planted, "C:\\nowhere;" + tools,
       tools + "\\qbzview.exe"},
      {"found beside the package, not on PATH", "qbzview.exe /open \"%1\"", planted, "C:\\nowhere", ""},
      {"found in the current folder", "qbzview.exe %1", current + "qbzview.exe", tools, tools + "\\qbzview.exe"},
      // PATH is the machine's own choice: a folder it names is searched, whatever it is.
      {"PATH names the package's folder", "qbzview.exe %1", planted, dir_ / "", planted},
      {"PATH names the current folder", "qbzview.exe %1", current + "qbzview.exe", "C:\\nowhere;" + current,
       current + "qbzview.exe"},
      {"found elsewhere by the shell", "qbzview.exe %1", tools + "\\qbzview.exe", "C:\\nowhere", tools + "\\qbzview.exe"},
      {"named by full path beside the package", "\"" + planted + "\" %1", planted, "C:\\nowhere", planted},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Rescript();
    Pack({MakeEntry("Notes.qbz", "note")});
    ScriptSetAssociation(".qbz", c.Command, c.ShellAnswer);
    ASSERT_TRUE(SetEnvironmentVariableW(QB_WIDE("PATH"), std::u16string(c.Path.begin(), c.Path.end()).c_str()));
    uint32_t exitCode = RunLaunchSequence();
    if (c.Started.empty()) {
      EXPECT_EQ(exitCode, ExitNoAssociatedProgram);
      EXPECT_TRUE(ScriptStarts().empty());
      ASSERT_EQ(ScriptBoxes().size(), 1u);
      EXPECT_EQ(ScriptBoxes()[0].Text.rfind("Cannot find the associated program!\n.qbz: ", 0), 0u);
    } else {
      EXPECT_TRUE(ScriptBoxes().empty());
      ASSERT_EQ(ScriptStarts().size(), 1u);
      EXPECT_EQ(ScriptStarts()[0].Application, c.Started);
    }
  }
  ASSERT_EQ(chdir(previous), 0);
  ScriptReset();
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

// No command, no program, a program the shell could not resolve to a full path, no shlwapi:
// the box names the file type and the system's reason.
TEST_F(LaunchSequence, NoAssociatedProgramShowsItsBoxAndRemovesWhatWasExtracted) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  struct TCase {
    const char* Label;
    std::string Command, Program;
    bool NoShlwapi;
  };
  const TCase cases[] = {
      {"no association", "", "", false},
      {"a command without a program", viewer + " %1", "", false},
      {"a program without a command", "", viewer, false},
      {"a program the shell left bare", "viewer.exe %1", "viewer.exe", false},
      {"a relative program", "bin\\viewer.exe %1", "bin\\viewer.exe", false},
      {"no shlwapi", viewer + " %1", viewer, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Rescript();
    Pack({MakeEntry("a.doc", "hello"), MakeEntry("pics/sub/b.png", "png")});
    ScriptSetAssociation(".doc", c.Command, c.Program);
    ScriptShlwapiMissing(c.NoShlwapi);
    ScriptSetSystemMessage(ERROR_NO_ASSOCIATION, "No application is associated with the specified file.");
    EXPECT_EQ(RunLaunchSequence(), ExitNoAssociatedProgram);
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text,
              "Cannot find the associated program!\n.doc: No application is associated with the specified file.");
    EXPECT_EQ(ScriptBoxes()[0].Caption, DefaultTitle);
    EXPECT_EQ(ScriptBoxes()[0].Style, 0x10u);
    EXPECT_TRUE(ScriptStarts().empty());
    EXPECT_TRUE(TempContents().empty()) << testing::PrintToString(TempContents());
  }
}

struct TFailureCase {
  const char* Label;
  std::string Text;           // the whole text of the box
  bool PrivateDirectoryLeft;  // the directory (with whatever was extracted) stays
  std::string Caption = DefaultTitle;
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
  ScriptSetSystemMessage(ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.");
  RunLaunchSequence();
  Expect({"temp name", "Cannot get temp file name\n" + temp_ + ": The system cannot find the path specified.", false});
}

TEST_F(LaunchFailure, NoPrivateDirectoryLeavesNotEvenTheReservedFile) {
  Pack({MakeEntry("setup.exe", "MZ")});
  FaultSet(FaultCreateDirectory, 0, true);
  RunLaunchSequence();
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  // The private directory's own name, which the system chose.
  const std::string& text = ScriptBoxes()[0].Text;
  std::string head = "Cannot create the temporary directory\n" + temp_ + "QVZ";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_NE(text.find(".TMP: "), std::string::npos) << text;
  Expect({"create directory", text, false});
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
  FixtureEntry damagedData = MakeEntry("setup.exe", "MZ");
  damagedData.Crc = 1;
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
      // A folder cannot be started. The damaged entry behind it shows that nothing is
      // extracted first: a run would end in the box of a failed extraction.
      {"a folder as the launch entry", {MakeEntry("docs/", ""), damagedData}, {}, false},
  };
  for (const TPackageCase& c : cases) {
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(c.Missing ? dir_ / "absent.exe" : package_);
    if (!c.Missing) {
      ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage(c.Entries, c.Options).Bytes));
    }
    ScriptSetSystemMessage(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.");
    RunLaunchSequence();
    Expect({c.Label,
            c.Missing ? "The package structure is damaged\n" + dir_ / "absent.exe" + ": The system cannot find the file specified."
                      : "The package structure is damaged\n" + package_,
            false, c.Missing ? "absent" : DefaultTitle});
  }
}

// Whether the engine stops with a status or passes over an entry whose data is damaged, the
// run is a failed extraction: nothing is started and everything extracted so far goes again,
// folders included.
TEST_F(LaunchFailure, FailedExtractionRemovesWhatWasExtracted) {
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
  struct TReason {
    uint32_t Code;
    const char* Words;
  };
  const TReason crc = {ERROR_CRC, "Data error (cyclic redundancy check)."};
  const TReason unsupported = {ERROR_NOT_SUPPORTED, "The request is not supported."};
  const struct {
    const char* Label;
    FixtureEntry Broken;
    bool BrokenIsLaunched;
    TReason Reason;
  } cases[] = {
      {"local header signature", badSignature, false, crc},
      {"reserved block type", reservedBlock, false, crc},
      {"unsupported method", oldMethod, false, unsupported},
      {"stored CRC mismatch", storedCrc, false, crc},
      {"deflated CRC mismatch", deflatedCrc, false, crc},
      {"CRC mismatch in a data descriptor", describedCrc, false, crc},
      {"the launch entry's CRC mismatch", launchCrc, true, crc},
  };
  for (const auto& c : cases) {
    ScriptReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    std::vector<FixtureEntry> entries = {MakeEntry("first.txt", "11"), MakeEntry("data/sub/keep.txt", "k"), c.Broken};
    if (!c.BrokenIsLaunched) entries.push_back(MakeEntry("setup.exe", "MZ"));
    Pack(entries, 0, 2 + (c.BrokenIsLaunched ? 0 : 1));
    ScriptSetSystemMessage(c.Reason.Code, c.Reason.Words);
    RunLaunchSequence();
    Expect({c.Label, "Cannot unpack the package!\n" + package_ + ": " + c.Reason.Words, false});
  }
}

// A file that cannot be made or written is named by its path in the package, with the
// system's reason.
TEST_F(LaunchFailure, AFileThatCannotBeWrittenIsNamedWithTheReason) {
  const struct {
    const char* Label;
    TFaultCall Call;
  } cases[] = {{"cannot create", FaultCreateFile}, {"cannot write", FaultWriteFile}};
  for (const auto& c : cases) {
    Rescript();
    Pack({MakeEntry("setup.exe", "MZ"), MakeEntry("data/Big.bin", std::string(5000, 'b'), 8)});
    // The package itself opens; the first output file is the one that fails.
    FaultSet(c.Call, c.Call == FaultCreateFile ? 1 : 0, true);
    ScriptSetSystemMessage(ERROR_WRITE_FAULT, "The system cannot write to the specified device.");
    ScriptSetSystemMessage(ERROR_ACCESS_DENIED, "Access is denied.");
    RunLaunchSequence();
    ASSERT_EQ(ScriptBoxes().size(), 1u) << c.Label;
    const std::string& text = ScriptBoxes()[0].Text;
    EXPECT_EQ(text.rfind("Cannot unpack the package!\nsetup.exe: ", 0), 0u) << c.Label << ": " << text;
    EXPECT_EQ(text.find("error "), std::string::npos) << c.Label << ": the system's words: " << text;
    FaultReset();
  }
}

// A package of more than a few megabytes unpacks on one engine per processor, up to four: the
// program starts with every file there, a failure that a helper meets is reported as the
// launcher's own engine would report it, and the clean-up is the same.
TEST_F(LaunchFailure, ALargePackageUnpacksOnSeveralEngines) {
  std::vector<FixtureEntry> entries = {MakeEntry("setup.exe", "MZ")};
  for (int i = 0; i < 40; ++i) {
    std::string data = i % 2 == 0 ? qbtest::RandomBytes(256 * 1024, static_cast<uint32_t>(i))
                                  : std::string(256 * 1024, static_cast<char>('a' + i % 26));
    entries.push_back(MakeEntry("data/part" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".bin", data,
                                i % 2 == 0 ? 0 : 8));
  }
  setenv("NUMBER_OF_PROCESSORS", "6", 1);
  Pack(entries);
  Run();
  EXPECT_TRUE(ScriptBoxes().empty());
  ASSERT_EQ(ScriptStarts().size(), 1u);
  EXPECT_EQ(treeAtStart_.size(), 1 + entries.size() + 4) << "every file, the marker and four folders";
  EXPECT_EQ(FaultCallsMade(FaultCreateThread), 3) << "three helpers beside the launcher's engine";
  EXPECT_TRUE(TempContents().empty());

  const char* const crcWords = "Data error (cyclic redundancy check).";
  std::vector<FixtureEntry> damaged = entries;
  damaged[33].LocalSignature = 0x04034B51;
  Rescript();
  Pack(damaged);
  ScriptSetSystemMessage(ERROR_CRC, crcWords);
  RunLaunchSequence();
  Expect({"a damaged header late in the package", "Cannot unpack the package!\n" + package_ + ": " + crcWords, false});

  Rescript();
  Pack(entries);
  FaultSet(FaultWriteFile, 60, true);
  ScriptSetSystemMessage(ERROR_WRITE_FAULT, "The system cannot write to the specified device.");
  RunLaunchSequence();
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  const std::string& text = ScriptBoxes()[0].Text;
  const std::string head = "Cannot unpack the package!\n";
  const std::string tail = ": The system cannot write to the specified device.";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  std::string named = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::replace(named.begin(), named.end(), '\\', '/');
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const FixtureEntry& e) { return e.Name == named; }))
      << "the box names the entry that failed: " << named;
  EXPECT_TRUE(ScriptStarts().empty());
  EXPECT_TRUE(TempContents().empty());
  FaultReset();
  unsetenv("NUMBER_OF_PROCESSORS");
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
      {"bin/../", "bin/run.exe"},  // the same with its separator: exactly the private directory's path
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
    Expect({c.Name, "The package structure is damaged\n" + package_, false});
  }
  // The check comes before the question too.
  ScriptReset();
  ScriptSetTempPath(temp_);
  ScriptSetModuleFileName(package_);
  Pack({MakeEntry("../run.exe", "MZ")}, Confirm);
  RunLaunchSequence();
  Expect({"asked first", "The package structure is damaged\n" + package_, false});
}

// An encrypted entry is passed over for want of a password, not for damage: the run goes on.
// An encrypted launch entry was therefore never extracted: whatever its kind, nothing is
// started (no command processor for a batch file, no viewer for a document) and the box says
// why, with the exit code of a start that failed.
TEST_F(LaunchSequence, EncryptedEntriesAreNotDamage) {
  std::string viewer = dir_ / "viewer.exe";
  ASSERT_TRUE(qbtest::WriteWholeFile(viewer, "MZ"));
  for (const char* name : {"setup.exe", "install.bat", "Manual.qbt"}) {
    SCOPED_TRACE(name);
    Rescript();
    ScriptSetAssociation(".qbt", "\"" + viewer + "\" \"%1\"", viewer);
    FixtureEntry secret = MakeEntry(name, "MZ secret");
    secret.Password = "pw";
    Pack({MakeEntry("data.txt", "plain"), secret}, 0, 1);
    EXPECT_EQ(RunLaunchSequence(), ExitCannotStart);
    EXPECT_TRUE(ScriptStarts().empty());
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    EXPECT_EQ(ScriptBoxes()[0].Text,
              "Cannot start the program!\n" + std::string(name) +
                  ": it is encrypted, and a package has no password to decrypt it");
    EXPECT_EQ(ScriptEvents(), (std::vector<std::string>{"box"}));
    EXPECT_TRUE(TempContents().empty());
  }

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
    uint32_t Error;       // CreateProcessW's error, 0 for none scripted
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
    std::string gone = dir_ / "gone\\viewer.exe";
    ScriptSetAssociation(".doc", "\"" + gone + "\" \"%1\"", gone);
    ScriptSetSystemMessage(ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.");
    ScriptSetSystemMessage(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.");
    RunLaunchSequence();
    ASSERT_EQ(ScriptBoxes().size(), 1u);
    // The file fills the message's insert; a code without words is given in digits.
    std::string name = c.Document ? "show.doc" : "setup.exe";
    std::string reason = c.Error == ERROR_BAD_EXE_FORMAT  ? name + " is not a valid Win32 application."
                         : c.Error == ERROR_ACCESS_DENIED ? "error 5"
                                                          : "The system cannot find the file specified.";
    EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!\n" + name + ": " + reason);
    EXPECT_EQ(ScriptBoxes()[0].Caption, DefaultTitle);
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
    ScriptSetAssociation(".txt", "\"" + viewer + "\" \"%1\"", viewer);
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
      EXPECT_EQ(ScriptBoxes()[0].Text, "Cannot start the program!\nsetup.exe: error " + std::to_string(error));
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
      {"a folder as the launch entry", {MakeEntry("bin/", ""), MakeEntry("bin/setup.exe", "MZ")}, {}, [] {},
       ExitCannotOpen, 1},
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
    // The program as the shell resolves it; the command line stays the association's.
    std::string program = extension == ".msi" ? dir_ / "root\\msiexec.exe" : viewer;
    ScriptSetAssociation(extension, c.Command, program);
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
    ASSERT_EQ(ScriptAssocQueries().size(), 2u);
    const TScriptAssocQuery& query = ScriptAssocQueries()[0];
    EXPECT_EQ(query.Flags, 0u);
    EXPECT_EQ(query.What, 1u) << "ASSOCSTR_COMMAND";
    EXPECT_EQ(query.Association, extension);
    EXPECT_EQ(query.Extra, "open");
    ASSERT_EQ(ScriptStarts().size(), 1u);
    EXPECT_EQ(ScriptStarts()[0].Application, program);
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
    Run();
    EXPECT_TRUE(ScriptBoxes().empty());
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
      ScriptSetAssociation(".qbt", "\"" + viewer + "\" \"%1\" %*", viewer);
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
  ScriptSetCommandLine("pkg.exe " + std::string(WideCapacity, 'a'));
  EXPECT_EQ(RunLaunchSequence(), ExitCannotStart);
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text.rfind("Cannot start the program!\nsetup.exe: ", 0), 0u);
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

// The cached package and the markers, against the POSIX stand-ins, seen on disk: the first
// run unpacks into the user's local application data and leaves it there, later runs start
// from it without unpacking and restore what changed, an interrupted or losing first run
// leaves nothing, an unusable cache falls back to the private directory, an older version's
// folder goes once nobody uses it, and the private directories of killed launchers go while
// those of running ones stay. Links are never followed.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "launcher/cache.h"
#include "launcher/launch.h"
#include "launcher/private_folder.h"
#include "platform/fault.h"
#include "platform/posix_script.h"
#include "platform/posix_shared.h"
#include "sfxeng/engine.h"
#include "sys/file_utils.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_engine.h"
#include "tests/support/test_files.h"

namespace {

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

constexpr uint16_t Confirm = 2;
constexpr uint16_t SettingsCacheFlag = 2;  // the settings resource's cache flag

// The launch settings resource that `pack --title TITLE [--cache]` writes.
std::string SettingsResource(uint16_t flags, const std::string& title) {
  std::string out;
  auto unit = [&](uint32_t u) { AppendLe16(out, static_cast<uint16_t>(u)); };
  unit(1);  // version
  unit(flags);
  std::u16string wide = PosixWideFromUtf8(title.c_str());
  unit(static_cast<uint32_t>(wide.size()));
  for (char16_t c : wide) unit(c);
  unit(0);
  for (int empty = 0; empty < 2; ++empty) {  // no prompt, no arguments
    unit(0);
    unit(0);
  }
  return out;
}

std::string Posix(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(Posix(path).c_str(), &st) == 0 ? st.st_ino : 0;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(Posix(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class CachedPackage : public testing::Test {
 protected:
  void SetUp() override {
    temp_ = dir_ / "temp\\";
    local_ = dir_ / "local";
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(local_.c_str(), nullptr));
    package_ = dir_ / "package.exe";
    const char* old = getenv("LOCALAPPDATA");
    if (old != nullptr) oldLocal_ = old;
    hadLocal_ = old != nullptr;
    setenv("LOCALAPPDATA", local_.c_str(), 1);
    Rescript();
    EngineStartup(Engine);
  }
  void TearDown() override {
    EngineFinalise(Engine);
    ScriptReset();
    FaultReset();
    if (hadLocal_) {
      setenv("LOCALAPPDATA", oldLocal_.c_str(), 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
  }

  // A fresh script: the fixture's folders, and the package's settings (cached, titled Tool).
  void Rescript() {
    ScriptReset();
    FaultReset();
    ScriptSetTempPath(temp_);
    ScriptSetModuleFileName(package_);
    ScriptSetResource(SettingsResource(SettingsCacheFlag, "Tool"));
  }

  void Pack(const std::vector<FixtureEntry>& entries, uint16_t options = 0, uint16_t launchIndex = 0) {
    FixtureOptions o;
    o.OptionWord = options;
    o.LaunchIndex = launchIndex;
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage(entries, o).Bytes));
  }

  // The usual package: a program, a document and a folder with a file.
  void PackTool(const std::string& version = "1", uint16_t options = 0) {
    Pack({MakeEntry("tool.exe", "MZ program " + version, 8), MakeEntry("readme.txt", "words " + version),
          MakeEntry("data/", ""), MakeEntry("data/table.bin", std::string(5000, 'd') + version, 8)},
         options, 0);
  }

  // One run of the sequence with a fresh script; the program, when it starts, records the
  // folder it was started from and the tree it found there.
  uint32_t Run(const std::vector<int>& answers = {}) {
    Rescript();
    ScriptAnswerBoxes(answers);
    started_.clear();
    treeAtStart_.clear();
    ScriptOnProcessStart([this](const TScriptStart& start) {
      started_ = start.Application;
      std::string folder = started_.substr(0, started_.rfind('\\') + 1);
      treeAtStart_ = qbtest::ListTree(folder);
      contentAtStart_ = qbtest::PathExists(folder + "readme.txt") ? qbtest::ReadWholeFile(folder + "readme.txt") : "";
    });
    return RunLaunchSequence();
  }

  std::string TitleFolder() { return local_ + "\\Quillbox\\Tool\\"; }
  // The single <id> folder of the title.
  std::string CacheFolder() {
    std::vector<std::string> names = qbtest::ListFolder(TitleFolder());
    EXPECT_EQ(names.size(), 1u) << testing::PrintToString(names);
    return names.empty() ? "" : TitleFolder() + names[0] + "\\";
  }

  qbtest::TempDir dir_;
  std::string temp_;
  std::string local_;
  std::string package_;
  std::string oldLocal_;
  bool hadLocal_ = false;
  std::string started_;
  std::vector<std::string> treeAtStart_;
  std::string contentAtStart_;
};

const std::vector<std::string> ToolTree = {".quillbox-in-use", "data\\", "data\\table.bin", "readme.txt", "tool.exe"};

TEST_F(CachedPackage, FirstRunUnpacksIntoTheCacheStartsThereAndLeavesItBehind) {
  PackTool();
  EXPECT_EQ(Run(), 0u);

  std::string folder = CacheFolder();
  ASSERT_EQ(folder.size(), TitleFolder().size() + 17) << "a 16-digit id: " << folder;
  EXPECT_EQ(started_, folder + "tool.exe");
  EXPECT_EQ(treeAtStart_, ToolTree);
  EXPECT_EQ(qbtest::ListTree(folder), ToolTree) << "nothing is removed afterwards";
  EXPECT_EQ(qbtest::ReadWholeFile(folder + "data\\table.bin"), std::string(5000, 'd') + "1");
  EXPECT_TRUE(qbtest::ListTree(temp_).empty()) << "the private directory goes as always";
}

TEST_F(CachedPackage, LaterRunsStartAtOnceWithoutUnpackingOrAsking) {
  PackTool("1", Confirm);
  EXPECT_EQ(Run({IDYES}), 0u);
  EXPECT_EQ(ScriptBoxes().size(), 1u) << "the first run asks";
  std::string folder = CacheFolder();
  ino_t program = Inode(folder + "tool.exe");
  ino_t table = Inode(folder + "data\\table.bin");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Run(), 0u);
    EXPECT_TRUE(ScriptBoxes().empty()) << "later runs do not ask";
    EXPECT_EQ(started_, folder + "tool.exe");
    EXPECT_EQ(Inode(folder + "tool.exe"), program) << "not written again";
    EXPECT_EQ(Inode(folder + "data\\table.bin"), table);
    EXPECT_EQ(qbtest::ListTree(folder), ToolTree);
    EXPECT_TRUE(qbtest::ListTree(temp_).empty());
  }
}

TEST_F(CachedPackage, AChangedOrMissingFileIsUnpackedAgainBeforeTheStart) {
  struct Case {
    const char* Label;
    void (*Spoil)(const std::string& folder);
    const char* Restored;  // the file that must be written anew
  };
  const Case cases[] = {
      {"same size, other bytes, other time",
       [](const std::string& f) { ASSERT_TRUE(qbtest::WriteWholeFile(f + "readme.txt", "WORDS 1")); }, "readme.txt"},
      {"another size", [](const std::string& f) { ASSERT_TRUE(qbtest::WriteWholeFile(f + "readme.txt", "x")); },
       "readme.txt"},
      {"same size and bytes, another time",
       [](const std::string& f) { ASSERT_TRUE(qbtest::WriteWholeFile(f + "readme.txt", "words 1")); }, "readme.txt"},
      {"missing", [](const std::string& f) { ASSERT_TRUE(DeleteFileA((f + "readme.txt").c_str())); }, "readme.txt"},
      {"read-only and changed",
       [](const std::string& f) {
         ASSERT_TRUE(qbtest::WriteWholeFile(f + "readme.txt", "WORDS 1"));
         ASSERT_TRUE(SetFileAttributesA((f + "readme.txt").c_str(), FILE_ATTRIBUTE_READONLY));
       },
       "readme.txt"},
      {"a missing folder", [](const std::string& f) { qbtest::RemoveTree(f + "data"); }, "data\\table.bin"},
  };
  PackTool();
  ASSERT_EQ(Run(), 0u);
  std::string folder = CacheFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ino_t program = Inode(folder + "tool.exe");
    // What the program keeps beside itself survives a repair (the folder is not made anew).
    ASSERT_TRUE(qbtest::WriteWholeFile(folder + "settings.ini", "mine"));
    // A file the launcher writes carries its entry's time; one written by hand, the time then.
    uint64_t packed = qbtest::LastWriteTime(folder + c.Restored);
    c.Spoil(folder);
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(qbtest::LastWriteTime(folder + c.Restored), packed) << "written anew by the launcher";
    EXPECT_EQ(started_, folder + "tool.exe");
    EXPECT_EQ(contentAtStart_, "words 1") << "restored before the program started";
    std::vector<std::string> tree = ToolTree;
    tree.push_back("settings.ini");
    std::sort(tree.begin(), tree.end());
    EXPECT_EQ(treeAtStart_, tree);
    EXPECT_EQ(Inode(folder + "tool.exe"), program) << "what did not change stays as it is";
    ASSERT_TRUE(DeleteFileA((folder + "settings.ini").c_str()));
    // And the next run finds everything as recorded.
    ino_t readme = Inode(folder + "readme.txt");
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(Inode(folder + "readme.txt"), readme);
  }
}

TEST_F(CachedPackage, AnInterruptedFirstRunLeavesAFolderThatTheNextRunRemoves) {
  PackTool();
  // What a launcher killed during its first run leaves: its staging folder, partly filled,
  // with a marker that nobody holds any more; beside it a folder of another program.
  std::string title = TitleFolder();
  CreateDirectoryTree((title + "QVC1A2B.tmp\\DATA").c_str());
  ASSERT_TRUE(qbtest::WriteWholeFile(title + "QVC1A2B.tmp\\.quillbox-in-use", ""));
  ASSERT_TRUE(qbtest::WriteWholeFile(title + "QVC1A2B.tmp\\TOOL.EXE", "MZ half"));
  CreateDirectoryTree((title + "notes").c_str());
  ASSERT_TRUE(qbtest::WriteWholeFile(title + "notes\\mine.txt", "kept"));

  EXPECT_EQ(Run(), 0u);
  std::vector<std::string> names = qbtest::ListFolder(title);
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  EXPECT_EQ(names[1], "notes") << "a folder without a marker is nobody's to remove";
  EXPECT_EQ(started_, title + names[0] + "\\tool.exe");
  EXPECT_EQ(qbtest::ReadWholeFile(title + "notes\\mine.txt"), "kept");
}

TEST_F(CachedPackage, AFailedFirstRunLeavesNothingAndReportsAsWithoutACache) {
  // The second entry's CRC is wrong: the staging folder goes, the private directory's
  // extraction meets the same damage and says so.
  FixtureEntry bad = MakeEntry("readme.txt", "words");
  bad.Crc = 1234;
  Pack({MakeEntry("tool.exe", "MZ"), bad});
  EXPECT_EQ(Run(), ExitCannotUnpack);
  ASSERT_EQ(ScriptBoxes().size(), 1u);
  EXPECT_EQ(ScriptBoxes()[0].Text.rfind("Cannot unpack the package!\n", 0), 0u) << ScriptBoxes()[0].Text;
  EXPECT_TRUE(qbtest::ListFolder(TitleFolder()).empty());
  EXPECT_TRUE(qbtest::ListTree(temp_).empty());
  EXPECT_TRUE(ScriptStarts().empty());
}

TEST_F(CachedPackage, NoOnTheFirstRunUnpacksNothingAnywhere) {
  PackTool("1", Confirm);
  EXPECT_EQ(Run({IDNO}), ExitCancelled);
  EXPECT_TRUE(qbtest::ListFolder(TitleFolder()).empty());
  EXPECT_TRUE(qbtest::ListTree(temp_).empty());
}

TEST_F(CachedPackage, TwoFirstRunsAtOnceShareOneFolderAndTheLoserRemovesItsCopy) {
  PackTool();
  ASSERT_EQ(OpenPackage(Engine, package_.c_str()), 0);
  TCacheRun first;
  TCacheRun second;
  std::string root = local_;
  ASSERT_EQ(OpenCache(first, Engine, root.c_str(), "Tool"), CacheUnpack);
  ASSERT_EQ(OpenCache(second, Engine, root.c_str(), "Tool"), CacheUnpack) << "the first run's staging folder is held";
  ASSERT_NE(std::string(first.Staging), std::string(second.Staging));
  for (TCacheRun* run : {&first, &second}) {
    ASSERT_EQ(ExtractEntries(Engine, (std::string(run->Staging) + "\\").c_str(), "", true, false, true, false, nullptr),
              StatusOk);
  }
  EXPECT_EQ(CommitCache(first), CacheReady);
  EXPECT_EQ(CommitCache(second), CacheReady) << "the winner's folder serves the loser";
  EXPECT_EQ(std::string(first.Folder.Chars), std::string(second.Folder.Chars));
  CloseCache(first);
  CloseCache(second);
  ClosePackage(Engine);
  EXPECT_EQ(qbtest::ListFolder(TitleFolder()), (std::vector<std::string>{first.IdName}));
  EXPECT_EQ(qbtest::ListTree(CacheFolder()), ToolTree);
}

TEST_F(CachedPackage, TwoLaunchersStartedTogetherBothStartFromOneWholeFolder) {
  // Real processes, as two double-clicks make them: whichever way they meet, both start the
  // program from the one folder, and no staging folder is left.
  Pack({MakeEntry("tool.exe", "MZ"), MakeEntry("big.bin", std::string(3 << 20, 'b'), 0)});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    qbtest::RemoveTree(local_ + "\\Quillbox");
    pid_t children[2];
    for (pid_t& child : children) {
      child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        Run();
        std::string expected = "\\tool.exe";
        bool fromCache = started_.rfind(TitleFolder(), 0) == 0 &&
                         started_.size() == TitleFolder().size() + 16 + expected.size();
        _exit(fromCache ? 0 : 1);
      }
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string folder = CacheFolder();
    EXPECT_EQ(qbtest::ListTree(folder), (std::vector<std::string>{".quillbox-in-use", "big.bin", "tool.exe"}));
    EXPECT_TRUE(qbtest::ListTree(temp_).empty());
  }
}

TEST_F(CachedPackage, ACacheThatCannotBeWrittenFallsBackToThePrivateDirectory) {
  struct Case {
    const char* Label;
    void (*Prepare)(const std::string& local);
  };
  const Case cases[] = {
      {"LOCALAPPDATA unset", [](const std::string&) { unsetenv("LOCALAPPDATA"); }},
      {"LOCALAPPDATA is a file",
       [](const std::string& local) {
         std::string file = local + "\\file";
         ASSERT_TRUE(qbtest::WriteWholeFile(file, ""));
         setenv("LOCALAPPDATA", file.c_str(), 1);
       }},
      {"a file where the Quillbox folder belongs",
       [](const std::string& local) { ASSERT_TRUE(qbtest::WriteWholeFile(local + "\\Quillbox", "")); }},
      {"the rename fails", [](const std::string&) { FaultSet(FaultMoveFile, 0, true); }},
  };
  PackTool();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    qbtest::RemoveTree(local_ + "\\Quillbox");
    DeleteFileA((local_ + "\\Quillbox").c_str());
    setenv("LOCALAPPDATA", local_.c_str(), 1);
    Rescript();
    c.Prepare(local_);
    ScriptOnProcessStart([this](const TScriptStart& start) { started_ = start.Application; });
    EXPECT_EQ(RunLaunchSequence(), 0u);
    EXPECT_EQ(started_.rfind(temp_ + "QVZ", 0), 0u) << started_;
    EXPECT_TRUE(qbtest::ListTree(temp_).empty());
    EXPECT_FALSE(qbtest::PathExists(TitleFolder()) && !qbtest::ListFolder(TitleFolder()).empty());
    FaultReset();
  }
}

TEST_F(CachedPackage, ANewVersionRemovesTheOlderFolderOnceNobodyUsesIt) {
  PackTool("1");
  ASSERT_EQ(Run(), 0u);
  std::string old = CacheFolder();

  // Version 2 while version 1 still runs (its launcher holds the marker): both stay.
  HANDLE user = OpenMarker(old.substr(0, old.size() - 1).c_str());
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  PackTool("2");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(contentAtStart_, "words 2");
  std::vector<std::string> names = qbtest::ListFolder(TitleFolder());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(qbtest::IsDirectoryPath(old));
  std::string current = started_.substr(0, started_.rfind('\\') + 1);
  EXPECT_NE(current, old);

  // Version 1 has ended: the next start of version 2 removes its folder.
  CloseHandle(user);
  ASSERT_EQ(Run(), 0u);
  EXPECT_FALSE(qbtest::PathExists(old));
  EXPECT_EQ(CacheFolder(), current);
}

TEST_F(CachedPackage, ReparsePointsInTheCacheAreNeverFollowed) {
  qbtest::TempDir outside;
  ASSERT_TRUE(qbtest::WriteWholeFile(outside / "table.bin", "outside"));
  ASSERT_TRUE(qbtest::WriteWholeFile(outside / "readme.txt", "outside"));
  PackTool();
  ASSERT_EQ(Run(), 0u);
  std::string folder = CacheFolder();

  // A folder of the cache replaced by a link elsewhere: the cache is made anew, through no link.
  qbtest::RemoveTree(folder + "data");
  ASSERT_EQ(symlink(Posix(outside.Path()).c_str(), Posix(folder + "data").c_str()), 0);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(qbtest::ListTree(CacheFolder()), ToolTree);
  EXPECT_FALSE(IsLink(CacheFolder() + "data"));
  EXPECT_EQ(qbtest::ListFolder(outside.Path()), (std::vector<std::string>{"readme.txt", "table.bin"}));
  EXPECT_EQ(qbtest::ReadWholeFile(outside / "table.bin"), "outside");

  // A file of the cache replaced by a link.
  folder = CacheFolder();
  ASSERT_TRUE(DeleteFileA((folder + "readme.txt").c_str()));
  ASSERT_EQ(symlink(Posix(outside / "readme.txt").c_str(), Posix(folder + "readme.txt").c_str()), 0);
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(contentAtStart_, "words 1");
  EXPECT_FALSE(IsLink(CacheFolder() + "readme.txt"));
  EXPECT_EQ(qbtest::ReadWholeFile(outside / "readme.txt"), "outside");

  // The <id> folder itself a link: the link goes, the folder is made anew.
  folder = CacheFolder();
  std::string id = folder.substr(0, folder.size() - 1);
  qbtest::RemoveTree(id);
  ASSERT_EQ(symlink(Posix(outside.Path()).c_str(), Posix(id).c_str()), 0);
  EXPECT_EQ(Run(), 0u);
  EXPECT_FALSE(IsLink(id));
  EXPECT_EQ(qbtest::ListTree(id + "\\"), ToolTree);
  EXPECT_EQ(qbtest::ListFolder(outside.Path()), (std::vector<std::string>{"readme.txt", "table.bin"}));
}

TEST_F(CachedPackage, AnEntryNamedLikeTheMarkerGetsNoCache) {
  Pack({MakeEntry("tool.exe", "MZ"), MakeEntry(".QUILLBOX-in-use", "mine")});
  ScriptOnProcessStart([this](const TScriptStart& start) { started_ = start.Application; });
  EXPECT_EQ(RunLaunchSequence(), 0u);
  EXPECT_EQ(started_.rfind(temp_ + "QVZ", 0), 0u) << started_;
  EXPECT_FALSE(qbtest::PathExists(local_ + "\\Quillbox\\Tool"));
}

TEST(CacheNames, TheTitleBecomesOneFolderName) {
  struct Case {
    const char* Title;
    const char* Folder;
  };
  const Case cases[] = {
      {"Zebra Writer", "Zebra Writer"},
      {"..\\..\\Windows", ".._.._Windows"},
      {"a/b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"  spaced. . ", "spaced"},
      {"..", "Package"},
      {"", "Package"},
      {"con", "Package"},
      {"Nul.txt", "Package"},
      {"tab\there", "tab_here"},
      // 63 ASCII bytes and a two-byte character: the character is not cut in half.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9xyz",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Title);
    TText name;
    TitleFolderName(c.Title, "Package", name);
    EXPECT_EQ(std::string(name.Chars, static_cast<size_t>(name.Length)), c.Folder);
  }
}

class PrivateFolders : public testing::Test {
 protected:
  void SetUp() override {
    ScriptReset();
    FaultReset();
    temp_ = dir_ / "temp\\";
    ASSERT_TRUE(CreateDirectoryA(temp_.c_str(), nullptr));
    ScriptSetTempPath(temp_);
    package_ = dir_ / "package.exe";
    ScriptSetModuleFileName(package_);
    FixtureOptions o;
    ASSERT_TRUE(qbtest::WriteWholeFile(package_, BuildPackage({MakeEntry("setup.exe", "MZ")}, o).Bytes));
    EngineStartup(Engine);
  }
  void TearDown() override {
    EngineFinalise(Engine);
    ScriptReset();
    FaultReset();
  }

  // A folder in the temporary directory as a launcher leaves it, with or without a marker.
  void Leave(const std::string& name, bool marker) {
    CreateDirectoryTree((temp_ + name + "\\SUB").c_str());
    ASSERT_TRUE(qbtest::WriteWholeFile(temp_ + name + "\\SUB\\SETUP.EXE", "MZ"));
    if (marker) {
      ASSERT_TRUE(qbtest::WriteWholeFile(temp_ + name + "\\.quillbox-in-use", ""));
    }
  }

  qbtest::TempDir dir_;
  std::string temp_;
  std::string package_;
};

TEST_F(PrivateFolders, AStartRemovesTheFoldersOfKilledLaunchersAndKeepsTheRest) {
  qbtest::TempDir outside;
  ASSERT_TRUE(qbtest::WriteWholeFile(outside / ".quillbox-in-use", ""));
  ASSERT_TRUE(qbtest::WriteWholeFile(outside / "precious.txt", "mine"));

  Leave("QVZ1111.tmp", true);    // killed: the marker is there, nobody holds it
  Leave("QVZ2222.TMP", true);    // killed, the name in another letter case
  Leave("QVZ3333.tmp", true);    // running: its launcher holds the marker
  Leave("QVZ4444.tmp", false);   // no marker: an older launcher's, or one just made
  Leave("other.tmp", true);      // not a launcher's name
  ASSERT_TRUE(qbtest::WriteWholeFile(temp_ + "QVZ5555.tmp", ""));  // a reserved name, a file
  ASSERT_EQ(symlink(Posix(outside.Path()).c_str(), Posix(temp_ + "QVZ6666.tmp").c_str()), 0);
  HANDLE held = OpenMarker((temp_ + "QVZ3333.tmp").c_str());
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  std::vector<std::string> atStart;
  ScriptOnProcessStart([&](const TScriptStart&) { atStart = qbtest::ListFolder(temp_); });
  EXPECT_EQ(RunLaunchSequence(), 0u);
  CloseHandle(held);

  // Its own folder among them, and the two killed launchers' folders gone before the start.
  ASSERT_EQ(atStart.size(), 6u) << testing::PrintToString(atStart);
  EXPECT_EQ(qbtest::ListFolder(temp_),
            (std::vector<std::string>{"QVZ3333.tmp", "QVZ4444.tmp", "QVZ5555.tmp", "QVZ6666.tmp", "other.tmp"}));
  EXPECT_TRUE(IsLink(temp_ + "QVZ6666.tmp"));
  EXPECT_EQ(qbtest::ListFolder(outside.Path()), (std::vector<std::string>{".quillbox-in-use", "precious.txt"}));
}

TEST_F(PrivateFolders, AMarkerIsHeldAgainstTheSweepWhileItsLauncherRuns) {
  // One launcher's sweep, run while another launcher's program runs, leaves that one's folder.
  std::string sweptAtStart;
  ScriptOnProcessStart([&](const TScriptStart& start) {
    std::string folder = start.Application.substr(0, start.Application.rfind('\\'));
    EXPECT_FALSE(RemoveAbandonedFolder(folder.c_str()));
    EXPECT_TRUE(qbtest::IsDirectoryPath(folder + "\\"));
    sweptAtStart = folder;
  });
  EXPECT_EQ(RunLaunchSequence(), 0u);
  EXPECT_FALSE(sweptAtStart.empty());
  EXPECT_TRUE(qbtest::ListTree(temp_).empty());
}

}  // namespace

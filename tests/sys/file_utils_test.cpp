// The sys unit's file utilities at their edges: existence tests, directory parts and
// trees made and removed, the directory search, MS-DOS stamps of files, block reads at the
// end of a file.
#include "sys/file_utils.h"

#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sys/sys_fixture.h"

namespace {

using systest::FolderTest;
using Names = std::vector<std::string>;

class FileUtils : public FolderTest {};

TEST_F(FileUtils, IsDirectoryCases) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "x"));
  ASSERT_TRUE(CreateDirectoryA(At("D").c_str(), nullptr));
  const struct {
    std::string Path;
    bool Expected;
  } cases[] = {
      {At("NONE"), false}, {At("F"), false}, {"", false}, {At("D"), true}, {At("D\\"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(IsDirectory(c.Path.c_str()), c.Expected);
  }
}

TEST(FileUtilsText, DirectoryPartKeepsTheLastBackslash) {
  const struct {
    const char* Path;
    const char* Expected;
  } cases[] = {
      {"C:\\A\\B", "C:\\A\\"}, {"C:\\A\\", "C:\\A\\"}, {"\\X", ""}, {"X", ""}, {"", ""},
      {"\\\\", "\\\\"},        {"AB\\C", "AB\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    TText part;
    DirectoryPart(c.Path, part);
    EXPECT_STREQ(part.Chars, c.Expected);
    EXPECT_EQ(part.Length, static_cast<int32_t>(strlen(c.Expected)));
  }
}

TEST_F(FileUtils, CreateDirectoryTreeMakesMissingParentsFirst) {
  CreateDirectoryTree(At("A\\B\\C\\").c_str());
  EXPECT_EQ(qbtest::ListTree(dir.Path()), (Names{"A\\", "A\\B\\", "A\\B\\C\\"}));
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultCreateDirectory), 3);
  }
  // Again: everything is there, so nothing is attempted.
  FaultReset();
  CreateDirectoryTree(At("A\\B\\C").c_str());
  EXPECT_EQ(FaultCallsMade(FaultCreateDirectory), 0);
  // A sibling below an existing parent: one creation.
  CreateDirectoryTree(At("A\\X").c_str());
  EXPECT_TRUE(qbtest::IsDirectoryPath(At("A\\X")));
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultCreateDirectory), 1);
  }
}

TEST_F(FileUtils, CreateDirectoryTreeStopsQuietly) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("FILE"), "x"));
  // A file where a parent should go: nothing can be made, and nothing is.
  CreateDirectoryTree(At("FILE\\A\\B\\").c_str());
  // Two backslashes at the end: the parent of "A\" is "A\" itself, so the chain ends.
  CreateDirectoryTree(At("A\\\\").c_str());
  EXPECT_EQ(qbtest::ListTree(dir.Path()), (Names{"FILE"}));
}

TEST_F(FileUtils, CreateDirectoryTreeLeavesShortPathsAlone) {
  for (const char* path : {"", "X", "XY", "XY\\", "C:", "C:\\", "\\"}) {
    SCOPED_TRACE(path);
    FaultReset();
    CreateDirectoryTree(path);
    EXPECT_EQ(FaultCallsMade(FaultCreateDirectory), 0);
  }
}

TEST_F(FileUtils, CreateDirectoryTreeIgnoresAFailedCreation) {
  if (!FaultsAvailable) GTEST_SKIP() << "needs injected faults";
  FaultSet(FaultCreateDirectory, 0);  // the parent fails, the child is still attempted
  CreateDirectoryTree(At("A\\B").c_str());
  EXPECT_EQ(FaultCallsMade(FaultCreateDirectory), 2);
  EXPECT_EQ(qbtest::ListTree(dir.Path()), Names{});
}

class FileStamps : public FolderTest {
 protected:
  // Sets the file's last write to a DOS stamp taken as local time.
  void Stamp(const std::string& path, WORD date, WORD time) {
    FILETIME local{}, utc{};
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    ASSERT_TRUE(systest::SetLastWrite(path, utc));
  }
};

TEST_F(FileStamps, FileDosDateTimeGivesTheLocalStamp) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "x"));
  WORD date = systest::DosDate(2009, 10, 11), time = systest::DosTime(12, 13, 14);
  Stamp(At("F"), date, time);
  EXPECT_EQ(FileDosDateTime(At("F").c_str()), static_cast<int32_t>((date << 16) | time));
  EXPECT_TRUE(IsFile(At("F").c_str()));
}

TEST_F(FileStamps, NoStampForMissingFolderOrOutOfRangeTime) {
  ASSERT_TRUE(CreateDirectoryA(At("D").c_str(), nullptr));
  ASSERT_TRUE(qbtest::WriteWholeFile(At("OLD"), "x"));
  ASSERT_TRUE(qbtest::WriteWholeFile(At("LATE"), "x"));
  // A day off the DOS range, so no zone can bring the local time back into it.
  FILETIME before = systest::UtcTime(1980, 1, 1, 0, 0, 0);
  before = systest::FromTicks(systest::Ticks(before) - 2 * 86400 * 10000000ULL);
  ASSERT_TRUE(systest::SetLastWrite(At("OLD"), before));
  FILETIME after = systest::UtcTime(2107, 12, 31, 0, 0, 0);
  after = systest::FromTicks(systest::Ticks(after) + 3 * 86400 * 10000000ULL);
  ASSERT_TRUE(systest::SetLastWrite(At("LATE"), after));
  for (const char* name : {"NONE", "D", "D\\", "OLD", "LATE"}) {
    SCOPED_TRACE(name);
    // Wine's FileTimeToDosDateTime lets years past 2107 wrap instead of failing.
    if (systest::UnderWine() && strcmp(name, "LATE") == 0) continue;
    EXPECT_EQ(FileDosDateTime(At(name).c_str()), -1);
    // A file is a file whatever its time: the writer must keep such a file, not fail on it.
    bool file = strcmp(name, "OLD") == 0 || strcmp(name, "LATE") == 0;
    EXPECT_EQ(IsFile(At(name).c_str()), file);
  }
}

class FirstMatch : public FileStamps {
 protected:
  void SetUp() override {
    FileStamps::SetUp();
    ASSERT_TRUE(CreateDirectoryA(At("SUB").c_str(), nullptr));
    ASSERT_TRUE(qbtest::WriteWholeFile(At("FILE.TXT"), "12345"));
    Stamp(At("FILE.TXT"), systest::DosDate(2015, 5, 6), systest::DosTime(7, 8, 10));
  }
  TSearchRec rec{};
};

TEST_F(FirstMatch, AllAttributesAcceptFolders) {
  ASSERT_EQ(FindFirstMatch(At("SUB").c_str(), 0x3F, rec), 0u);
  EXPECT_STREQ(rec.Name, "SUB");
  EXPECT_NE(rec.Attributes & 0x10, 0);
  EXPECT_NE(rec.SearchHandle, INVALID_HANDLE_VALUE);
  FindCloseMatch(rec);
  EXPECT_EQ(rec.SearchHandle, INVALID_HANDLE_VALUE);
  FindCloseMatch(rec);  // a second close does nothing
}

TEST_F(FirstMatch, NoAttributesPassesOverFoldersToTheFile) {
  // "*" lists ".", "..", SUB and FILE.TXT in some order; only the file is accepted.
  ASSERT_EQ(FindFirstMatch(At("*").c_str(), 0, rec), 0u);
  EXPECT_STREQ(rec.Name, "FILE.TXT");
  EXPECT_EQ(rec.Size, 5);
  EXPECT_EQ(rec.Attributes & 0x10, 0);
  EXPECT_EQ(rec.Stamp, static_cast<int32_t>((systest::DosDate(2015, 5, 6) << 16) | systest::DosTime(7, 8, 10)));
  EXPECT_EQ(rec.Stamp, FileDosDateTime(At("FILE.TXT").c_str()));
  FindCloseMatch(rec);
}

TEST_F(FirstMatch, ExhaustedOrMissingSearchReportsItsCodeClosed) {
  const struct {
    const char* Pattern;
    int32_t Attributes;
    uint32_t Code;
  } cases[] = {
      {"SUB", 0, ERROR_NO_MORE_FILES},
      {"S*", 0, ERROR_NO_MORE_FILES},
      {"NONE", 0x3F, ERROR_FILE_NOT_FOUND},
      {"NONE\\X", 0x3F, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Pattern);
    rec.SearchHandle = nullptr;
    EXPECT_EQ(FindFirstMatch(At(c.Pattern).c_str(), c.Attributes, rec), c.Code);
    EXPECT_EQ(rec.SearchHandle, INVALID_HANDLE_VALUE);
    FindCloseMatch(rec);
  }
}

TEST_F(FirstMatch, NextMatchWalksTheRestThenReportsTheEnd) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("SUB\\X.TXT"), "x"));
  Names seen;
  ASSERT_EQ(FindFirstMatch(At("*").c_str(), 0x16, rec), 0u);
  uint32_t result = 0;
  do {
    seen.push_back(rec.Name);
  } while ((result = FindNextMatch(rec)) == 0);
  EXPECT_EQ(result, ERROR_NO_MORE_FILES);
  FindCloseMatch(rec);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (Names{".", "..", "FILE.TXT", "SUB"}));
}

// The private directory's clean-up: every file and folder below the root, read-only files and
// empty folders included, deepest first, and the root itself.
TEST_F(FileUtils, RemoveDirectoryTreeRemovesEverythingBelow) {
  for (const char* folder : {"R", "R\\SUB", "R\\SUB\\DEEP", "R\\SUB\\DEEP\\C", "R\\EMPTY", "R\\blank name"}) {
    ASSERT_TRUE(CreateDirectoryA(At(folder).c_str(), nullptr));
  }
  for (const char* file : {"R\\A.TXT", "R\\RO.TXT", "R\\.dot", "R\\SUB\\B.TXT", "R\\SUB\\DEEP\\C\\D.TXT",
                           "R\\blank name\\settings.ini"}) {
    ASSERT_TRUE(qbtest::WriteWholeFile(At(file), "x"));
  }
  ASSERT_TRUE(SetFileAttributesA(At("R\\RO.TXT").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(qbtest::WriteWholeFile(At("BESIDE.TXT"), "stays"));
  RemoveDirectoryTree(At("R").c_str());
  EXPECT_EQ(qbtest::ListTree(dir.Path()), Names{"BESIDE.TXT"});
  RemoveDirectoryTree(At("R").c_str());  // nothing there: nothing happens
  RemoveDirectoryTree(At("BESIDE.TXT").c_str());  // not a folder: nothing happens
  EXPECT_EQ(qbtest::ListTree(dir.Path()), Names{"BESIDE.TXT"});
}

// A file another process holds open cannot be deleted: it stays, and so do the folders above
// it, without a word; everything else goes.
TEST_F(FileUtils, RemoveDirectoryTreeLeavesAFileHeldOpen) {
  for (const char* folder : {"R", "R\\KEEP", "R\\GONE", "R\\GONE\\DEEPER"}) {
    ASSERT_TRUE(CreateDirectoryA(At(folder).c_str(), nullptr));
  }
  ASSERT_TRUE(qbtest::WriteWholeFile(At("R\\KEEP\\HELD.TXT"), "in use"));
  HANDLE held = INVALID_HANDLE_VALUE;
  if (FaultsAvailable) {
    FaultSet(FaultDeleteFile, 0, true);
  } else {
    held = CreateFileA(At("R\\KEEP\\HELD.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  RemoveDirectoryTree(At("R").c_str());
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(qbtest::ListTree(dir.Path()), (Names{"R\\", "R\\KEEP\\", "R\\KEEP\\HELD.TXT"}));
}

#ifndef _WIN32
// A link below the tree (a junction, a symbolic link to a folder or to a file, one that leads
// nowhere) is removed itself; what it leads to is never entered and stays whole.
TEST_F(FileUtils, RemoveDirectoryTreeNeverFollowsALink) {
  for (const char* folder : {"OUTSIDE", "OUTSIDE\\INNER", "R", "R\\SUB"}) {
    ASSERT_TRUE(CreateDirectoryA(At(folder).c_str(), nullptr));
  }
  ASSERT_TRUE(qbtest::WriteWholeFile(At("OUTSIDE\\PRECIOUS.TXT"), "keep"));
  ASSERT_TRUE(qbtest::WriteWholeFile(At("OUTSIDE\\INNER\\ALSO.TXT"), "keep"));
  ASSERT_TRUE(qbtest::WriteWholeFile(At("ALONE.TXT"), "keep"));
  auto link = [this](const char* target, const char* at) {
    std::string path = At(at);
    std::replace(path.begin(), path.end(), '\\', '/');
    return symlink(target, path.c_str()) == 0;
  };
  ASSERT_TRUE(link("../OUTSIDE", "R\\TOFOLDER"));
  ASSERT_TRUE(link("../../OUTSIDE/INNER", "R\\SUB\\DEEPLINK"));
  ASSERT_TRUE(link("../ALONE.TXT", "R\\TOFILE"));
  ASSERT_TRUE(link("../NOWHERE", "R\\DANGLING"));
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(At("R\\TOFOLDER").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  FindClose(search);
  RemoveDirectoryTree(At("R").c_str());
  EXPECT_EQ(qbtest::ListTree(dir.Path()), (Names{"ALONE.TXT", "OUTSIDE\\", "OUTSIDE\\INNER\\",
                                                 "OUTSIDE\\INNER\\ALSO.TXT", "OUTSIDE\\PRECIOUS.TXT"}));
}
#endif

TEST_F(FileUtils, BlocksAndSeeks) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "abcdef"));
  HANDLE file = CreateFileA(At("F").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[8];
  EXPECT_EQ(SeekFile(file, 0, FILE_END), 6u);  // distance 0 from the end is the size
  EXPECT_EQ(SeekFile(file, 2, FILE_BEGIN), 2u);
  EXPECT_EQ(ReadFileBlock(file, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "cdef");
  EXPECT_EQ(ReadFileBlock(file, buffer, 8), 0);  // at the end: 0, not -1
  EXPECT_EQ(SeekFile(file, -7, FILE_CURRENT), 0xFFFFFFFFu);
  EXPECT_EQ(SeekFile(file, 1, FILE_CURRENT), 7u);
  EXPECT_EQ(ReadFileBlock(file, buffer, 8), 0);  // beyond the end as well
  EXPECT_EQ(WriteFileBlock(file, "x", 1), -1);   // opened for reading only
  if (FaultsAvailable) {
    FaultSet(FaultReadFile, 0);
    EXPECT_EQ(ReadFileBlock(file, buffer, 8), -1);
  }
  CloseFileHandle(file);
}

TEST_F(FileUtils, WriteFileBlockReportsAShortWrite) {
  if (!FaultsAvailable) GTEST_SKIP() << "needs injected faults";
  HANDLE file = CreateFileA(At("F").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FaultSetWriteBudget(3);
  EXPECT_EQ(WriteFileBlock(file, "abcdef", 6), 3);
  FaultSet(FaultWriteFile, 0);
  EXPECT_EQ(WriteFileBlock(file, "abcdef", 6), -1);
  CloseFileHandle(file);
}

}  // namespace

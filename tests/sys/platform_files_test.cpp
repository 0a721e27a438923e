// The platform's file and directory calls: the results and error codes that the engine
// and the launcher rely on. Natively these test the POSIX stand-ins; under wine the same
// expectations hold for Windows itself.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sys/sys_fixture.h"

namespace {

using systest::FolderTest;

class PlatformFiles : public FolderTest {
 protected:
  HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

struct DispositionCase {
  const char* Label;
  DWORD Disposition;
  bool Exists;          // the file is there (with "old!") before the call
  DWORD Error;          // GetLastError after the call (0 on a plain success)
  bool Opens;
  const char* After;    // contents afterwards; nullptr when the file must not exist
};

TEST_F(PlatformFiles, CreateFileFollowsItsDisposition) {
  const DispositionCase cases[] = {
      {"create new, missing", CREATE_NEW, false, 0, true, ""},
      {"create new, existing", CREATE_NEW, true, ERROR_FILE_EXISTS, false, "old!"},
      {"create always, missing", CREATE_ALWAYS, false, 0, true, ""},
      {"create always, existing", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, ""},
      {"open existing, missing", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
      {"open existing, existing", OPEN_EXISTING, true, 0, true, "old!"},
      {"open always, missing", OPEN_ALWAYS, false, 0, true, ""},
      {"open always, existing", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, "old!"},
      {"truncate existing, missing", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, nullptr},
      {"truncate existing, existing", TRUNCATE_EXISTING, true, 0, true, ""},
  };
  int serial = 0;
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string path = At("F" + std::to_string(++serial));
    if (c.Exists) {
      ASSERT_TRUE(qbtest::WriteWholeFile(path, "old!"));
    }
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, c.Disposition);
    DWORD error = GetLastError();
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.Opens);
    EXPECT_EQ(error, c.Error);
    EXPECT_NE(file, static_cast<HANDLE>(nullptr));
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (c.After == nullptr) {
      EXPECT_FALSE(qbtest::PathExists(path));
    } else {
      EXPECT_EQ(qbtest::ReadWholeFile(path), c.After);
    }
  }
}

TEST_F(PlatformFiles, MissingFolderIsAMissingPath) {
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS, CREATE_NEW}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(Open(At("NONE\\F.TXT"), GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
  EXPECT_EQ(GetFileAttributesA(At("NONE\\F.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA(At("F.TXT").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformFiles, FolderCannotBeOpenedAsFile) {
  ASSERT_TRUE(CreateDirectoryA(At("D").c_str(), nullptr));
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(Open(At("D"), GENERIC_WRITE, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  EXPECT_TRUE(qbtest::IsDirectoryPath(At("D")));
}

// The tests may run as root, which ignores permission bits: read-only must still hold.
TEST_F(PlatformFiles, ReadOnlyFileRefusesWritesAndDeletion) {
  std::string path = At("RO.TXT");
  ASSERT_TRUE(qbtest::WriteWholeFile(path, "keep"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(qbtest::ReadWholeFile(path), "keep");  // reading is still allowed
  // Wine run by root lets writes through to a read-only file; Windows and we do not.
  if (!systest::UnderWine()) {
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_EXISTING}) {
      SCOPED_TRACE(disposition);
      HANDLE file = Open(path, GENERIC_WRITE, disposition);
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    EXPECT_EQ(qbtest::ReadWholeFile(path), "keep");
  }

  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_FALSE(qbtest::PathExists(path));
}

TEST_F(PlatformFiles, AttributesTellFoldersFromFiles) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "x"));
  ASSERT_TRUE(CreateDirectoryA(At("D").c_str(), nullptr));
  DWORD file = GetFileAttributesA(At("F").c_str());
  DWORD folder = GetFileAttributesA(At("D").c_str());
  EXPECT_EQ(file & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // A plain file is reported as archive (NTFS after a write) or as normal, nothing else.
  EXPECT_TRUE(file == FILE_ATTRIBUTE_ARCHIVE || file == FILE_ATTRIBUTE_NORMAL) << file;
  EXPECT_NE(folder & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // A folder named with its trailing backslash is the same folder.
  EXPECT_EQ(GetFileAttributesA(At("D\\").c_str()), folder);
  // A name that merely starts with a dot is not hidden.
  ASSERT_TRUE(qbtest::WriteWholeFile(At(".dot"), "x"));
#ifndef _WIN32
  EXPECT_EQ(GetFileAttributesA(At(".dot").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
#endif
}

TEST_F(PlatformFiles, DirectoryCreationAndRemovalCodes) {
  ASSERT_TRUE(CreateDirectoryA(At("D").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryA(At("D").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA(At("NONE\\D").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(qbtest::WriteWholeFile(At("D\\F"), "x"));
  EXPECT_FALSE(RemoveDirectoryA(At("D").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_TRUE(DeleteFileA(At("D\\F").c_str()));
  EXPECT_TRUE(RemoveDirectoryA(At("D").c_str()));
  EXPECT_FALSE(qbtest::PathExists(At("D")));
  EXPECT_FALSE(DeleteFileA(At("D\\F").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PlatformFiles, ReadWriteAndSeekPositions) {
  HANDLE file = Open(At("RW"), GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "0123456789", 10, &count, nullptr));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 10u);
  EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 2u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "23456789");
  // At the end a read succeeds with no bytes.
  count = 99;
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);
  // A move in front of the start fails and leaves the position where it was.
  EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u);
  // Beyond the end is a legal position; reading there gives nothing.
  EXPECT_EQ(SetFilePointer(file, 100, nullptr, FILE_BEGIN), 100u);
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);
  // With a high part the distance is 64 bits wide.
  LONG high = 0;
  EXPECT_EQ(SetFilePointer(file, 3, &high, FILE_BEGIN), 3u);
  EXPECT_EQ(high, 0);
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(PlatformFiles, HandleOpenedForOneDirectionRefusesTheOther) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "abc"));
  char buffer[4];
  DWORD count = 0;
  HANDLE reader = Open(At("F"), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  HANDLE writer = Open(At("F"), GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);
}

class PlatformSearch : public PlatformFiles {
 protected:
  void SetUp() override {
    PlatformFiles::SetUp();
    ASSERT_TRUE(qbtest::WriteWholeFile(At("A.TXT"), "a"));
    ASSERT_TRUE(qbtest::WriteWholeFile(At("BB.TXT"), "bb"));
    ASSERT_TRUE(qbtest::WriteWholeFile(At("C.DAT"), "ccc"));
    ASSERT_TRUE(CreateDirectoryA(At("SUB").c_str(), nullptr));
  }
  // Every name the pattern finds, in the order found, with the code that ended the search.
  std::vector<std::string> Find(const std::string& pattern, DWORD& end) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      end = GetLastError();
      return names;
    }
    EXPECT_NE(search, static_cast<HANDLE>(nullptr));
    do names.push_back(data.cFileName);
    while (FindNextFileA(search, &data));
    end = GetLastError();
    EXPECT_TRUE(FindClose(search));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(PlatformSearch, PatternsAndTheirEndCodes) {
  struct Case {
    const char* Pattern;
    std::vector<std::string> Names;
    DWORD End;
  };
  const Case cases[] = {
      {"*.TXT", {"A.TXT", "BB.TXT"}, ERROR_NO_MORE_FILES},
      {"?.TXT", {"A.TXT"}, ERROR_NO_MORE_FILES},
      {"*", {".", "..", "A.TXT", "BB.TXT", "C.DAT", "SUB"}, ERROR_NO_MORE_FILES},
      {"*.*", {".", "..", "A.TXT", "BB.TXT", "C.DAT", "SUB"}, ERROR_NO_MORE_FILES},
      {"C.DAT", {"C.DAT"}, ERROR_NO_MORE_FILES},
      {"SUB", {"SUB"}, ERROR_NO_MORE_FILES},
      {"*.ZIP", {}, ERROR_FILE_NOT_FOUND},
      {"NONE", {}, ERROR_FILE_NOT_FOUND},
      {"NONE\\*", {}, ERROR_PATH_NOT_FOUND},
      {"NONE\\X.TXT", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pattern);
    DWORD end = 0;
    EXPECT_EQ(Find(At(c.Pattern), end), c.Names);
    EXPECT_EQ(end, c.End);
  }
}

TEST_F(PlatformSearch, ResultCarriesSizeAttributesAndTime) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(At("C.DAT").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_STREQ(data.cFileName, "C.DAT");
  EXPECT_EQ(data.nFileSizeLow, 3u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(systest::Ticks(data.ftLastWriteTime), qbtest::LastWriteTime(At("C.DAT")));

  search = FindFirstFileA(At("SUB").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(PlatformPaths, FullPathResolvesDotsWithoutTouchingTheDisk) {
  qbtest::TempDir dir;
  char buffer[MAX_PATH];
  LPSTR part = nullptr;
  std::string base = dir.Path();
  struct Case {
    const char* Relative;
    const char* Expected;  // relative to the folder
    const char* Part;      // the file part, or nullptr
  };
  const Case cases[] = {
      {"A\\B", "A\\B", "B"},
      {"A\\.\\B\\..\\C", "A\\C", "C"},
      {"NONE\\..\\..\\X", "..\\X", "X"},
      {"A\\B\\", "A\\B\\", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Relative);
    std::string expected = base + c.Expected;
    if (std::string(c.Expected).rfind("..\\", 0) == 0) {
      // one level up from the folder: drop its last name
      std::string parent = base.substr(0, base.size() - 1);
      expected = parent.substr(0, parent.rfind('\\') + 1) + (c.Expected + 3);
    }
    DWORD length = GetFullPathNameA((base + c.Relative).c_str(), sizeof buffer, buffer, &part);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::string(buffer), expected);
    if (c.Part == nullptr) {
      EXPECT_EQ(part, nullptr);
    } else {
      ASSERT_NE(part, nullptr);
      EXPECT_STREQ(part, c.Part);
    }
  }
  // Too small a buffer: the size needed, NUL included.
  std::string name = base + "A";
  EXPECT_EQ(GetFullPathNameA(name.c_str(), 2, buffer, nullptr), name.size() + 1);
  // A relative name is taken against the current folder.
  char current[MAX_PATH];
  ASSERT_GT(GetFullPathNameA(".", sizeof current, current, nullptr), 0u);
  ASSERT_GT(GetFullPathNameA("X.TXT", sizeof buffer, buffer, nullptr), 0u);
  EXPECT_EQ(std::string(buffer), std::string(current) + (current[strlen(current) - 1] == '\\' ? "" : "\\") + "X.TXT");
}

}  // namespace

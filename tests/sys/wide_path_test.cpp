// UTF-8 names at the sys/ boundary: the one conversion both ways, the system form of a path
// (\\?\ for absolute ones), and the file utilities on names in every script and on paths far
// beyond MAX_PATH. Natively through the POSIX stand-ins; under wine through Windows itself.
#include <string.h>

#include <string>
#include <vector>

#include "sys/file_utils.h"
#include "sys/wide_path.h"
#include "tests/sys/sys_fixture.h"

namespace {

using systest::FolderTest;

std::u16string Wide(const std::string& utf8) {
  WCHAR buffer[1024];
  EXPECT_TRUE(Utf8ToWide(utf8.c_str(), buffer, 1024)) << utf8;
  std::u16string out;
  for (const WCHAR* p = buffer; *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

// Cyrillic, Greek, Japanese, Chinese, an emoji outside the Basic Multilingual Plane, a
// combining accent and mixed letter case, with the UTF-16 each must become.
struct TNameCase {
  const char* Label;
  const char* Utf8;
  std::u16string Utf16;
};
const TNameCase NameCases[] = {
    {"ASCII, mixed case", "ReadMe.TXT", u"ReadMe.TXT"},
    {"Latin with accents", "Caf\xC3\xA9 Men\xC3\xBC.txt", u"Caf\u00E9 Men\u00FC.txt"},
    {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", u"\u041F\u0440\u0438\u0432\u0435\u0442.txt"},
    {"Greek", "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"},
    {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", u"\u65E5\u672C\u8A9E.txt"},
    {"Chinese", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
    {"emoji", "\xF0\x9F\x98\x80.dat", u"\U0001F600.dat"},
    {"combining accent", "e\xCC\x81t\xC3\xA9", u"e\u0301t\u00E9"},
};

TEST(WidePath, NamesOfEveryScriptConvertBothWays) {
  for (const TNameCase& c : NameCases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Wide(c.Utf8), c.Utf16);
    WCHAR wide[64];
    ASSERT_TRUE(Utf8ToWide(c.Utf8, wide, 64));
    char back[128];
    ASSERT_TRUE(WideToUtf8(wide, back, sizeof back));
    EXPECT_STREQ(back, c.Utf8);
    EXPECT_TRUE(IsValidUtf8(c.Utf8, static_cast<int32_t>(strlen(c.Utf8))));
  }
}

TEST(WidePath, MalformedTextIsRefused) {
  const char* const malformed[] = {
      "\x80",              // a continuation byte without a lead
      "a\xC3",             // a lead without its continuation
      "\xC3(",             // a lead followed by no continuation byte
      "\xC0\xAF",          // an overlong '/'
      "\xE0\x80\xAF",      // the same in three bytes
      "\xED\xA0\x80",      // a surrogate spelt in UTF-8
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",  // no lead byte at all
      "\xFF",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    WCHAR wide[16];
    EXPECT_FALSE(Utf8ToWide(text, wide, 16));
    EXPECT_FALSE(IsValidUtf8(text, static_cast<int32_t>(strlen(text))));
  }
  // A NUL inside a counted name is no character of a file name.
  EXPECT_FALSE(IsValidUtf8("a\0b", 3));
  // A lone surrogate has no UTF-8 form; a pair is one character of four bytes.
  const WCHAR lone[] = {0xD83D, 'x', 0};
  const WCHAR reversed[] = {0xDE00, 0xD83D, 0};
  char utf8[16];
  EXPECT_FALSE(WideToUtf8(lone, utf8, sizeof utf8));
  EXPECT_FALSE(WideToUtf8(reversed, utf8, sizeof utf8));
}

TEST(WidePath, ResultsThatDoNotFitAreRefused) {
  WCHAR wide[4];
  EXPECT_TRUE(Utf8ToWide("abc", wide, 4));
  EXPECT_FALSE(Utf8ToWide("abcd", wide, 4));
  // The emoji takes two units: with one unit left for it, it does not fit.
  EXPECT_FALSE(Utf8ToWide("ab\xF0\x9F\x98\x80", wide, 4));
  const WCHAR text[] = {0x00E9, 0x00E9, 0};  // two characters of two bytes each
  char utf8[5];
  EXPECT_TRUE(WideToUtf8(text, utf8, 5));
  EXPECT_FALSE(WideToUtf8(text, utf8, 4));
}

std::u16string SystemForm(const char* path) {
  TWidePath system;
  if (!ToSystemPath(path, system)) return u"<none>";
  std::u16string out;
  for (const WCHAR* p = system.Chars; *p != 0; ++p) out += static_cast<char16_t>(*p);
  return out;
}

TEST(WidePath, AbsolutePathsTakeTheLongForm) {
  EXPECT_EQ(SystemForm("relative\\name.txt"), u"relative\\name.txt");
  EXPECT_EQ(SystemForm("\\\\?\\C:\\kept\\as is"), u"\\\\?\\C:\\kept\\as is");
  EXPECT_EQ(SystemForm("\xFF"), u"<none>");
#ifdef _WIN32
  EXPECT_EQ(SystemForm("C:\\dir\\.\\sub\\..\\Caf\xC3\xA9.txt"), u"\\\\?\\C:\\dir\\Caf\u00E9.txt");
  EXPECT_EQ(SystemForm("C:/dir/file"), u"\\\\?\\C:\\dir\\file");
  EXPECT_EQ(SystemForm("\\\\server\\share\\x.txt"), u"\\\\?\\UNC\\server\\share\\x.txt");
#endif
}

// The stand-ins honour the prefix as Windows does: the same file with and without it.
TEST_F(FolderTest, TheLongFormNamesTheSameFile) {
  ASSERT_TRUE(qbtest::WriteWholeFile(At("plain.txt"), "same"));
  TWidePath system;
  ASSERT_TRUE(ToSystemPath(At("plain.txt").c_str(), system));
  std::u16string prefixed = u"\\\\?\\";
  for (const WCHAR* p = system.Chars; *p != 0; ++p) prefixed += static_cast<char16_t>(*p);
  if (prefixed.compare(4, 4, u"\\\\?\\") == 0) prefixed.erase(0, 4);  // Windows gave it already
  WCHAR name[WidePathCapacity];
  for (size_t i = 0; i <= prefixed.size(); ++i) name[i] = static_cast<WCHAR>(i < prefixed.size() ? prefixed[i] : 0);
  DWORD attributes = GetFileAttributesW(name);
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

// Names as written: each file is created, found by its true name and in the search, and
// removed, by the same UTF-8 text the engine gives.
TEST_F(FolderTest, FileUtilitiesKeepEveryNameAsWritten) {
  std::vector<std::string> expected;
  for (const TNameCase& c : NameCases) {
    SCOPED_TRACE(c.Label);
    std::string folder = At(std::string("d-") + c.Utf8);
    CreateDirectoryTree((folder + "\\inner\\").c_str());
    ASSERT_TRUE(IsDirectory(folder.c_str()));
    std::string file = folder + "\\inner\\" + c.Utf8;
    HANDLE out = CreateOutputFile(file.c_str(), CREATE_NEW);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WriteFileBlock(out, c.Label, static_cast<int32_t>(strlen(c.Label))), static_cast<int32_t>(strlen(c.Label)));
    CloseFileHandle(out);
    EXPECT_TRUE(IsFile(file.c_str()));
    EXPECT_EQ(qbtest::ReadWholeFile(file), c.Label);
    TSearchRec rec;
    ASSERT_EQ(FindFirstMatch(file.c_str(), 0x3F, rec), 0u);
    EXPECT_STREQ(rec.Name, c.Utf8);
    FindCloseMatch(rec);
    expected.push_back(std::string("d-") + c.Utf8 + "\\");
  }
  std::vector<std::string> top = qbtest::ListFolder(dir.Path());
  for (const std::string& name : expected) {
    std::string bare = name.substr(0, name.size() - 1);
    EXPECT_NE(std::find(top.begin(), top.end(), bare), top.end()) << bare;
    RemoveDirectoryTree(At(bare).c_str());
  }
  EXPECT_TRUE(qbtest::ListFolder(dir.Path()).empty());
}

// A path of 400 characters and more, far past MAX_PATH: made, written, read, searched and
// removed by the same calls as a short one.
TEST_F(FolderTest, PathsPastMaxPathWork) {
  std::string deep = dir.Path();
  std::string component(60, 'x');
  for (int level = 0; level < 7; ++level) deep += component.replace(0, 1, 1, static_cast<char>('a' + level)) + "\\";
  std::string file = deep + "\xE6\x97\xA5\xE6\x9C\xAC-long.txt";
  ASSERT_GT(file.size(), 400u);
  CreateDirectoryTree(deep.c_str());
  ASSERT_TRUE(IsDirectory(deep.c_str()));
  HANDLE out = CreateOutputFile(file.c_str(), CREATE_ALWAYS);
  ASSERT_NE(out, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  EXPECT_EQ(WriteFileBlock(out, "deep", 4), 4);
  SetLastWriteDosTime(out, systest::DosDate(2020, 2, 29), systest::DosTime(12, 30, 10));
  CloseFileHandle(out);
  EXPECT_TRUE(IsFile(file.c_str()));
  EXPECT_EQ(qbtest::ReadWholeFile(file), "deep");
  EXPECT_EQ(FileDosDateTime(file.c_str()), (systest::DosDate(2020, 2, 29) << 16) | systest::DosTime(12, 30, 10));
  char resolved[TextCapacity];
  ASSERT_TRUE(ResolveFullPath((deep + "..\\" + component).c_str(), resolved, TextCapacity));
  EXPECT_EQ(std::string(resolved), deep.substr(0, deep.size() - 1));
  std::string first = dir.Path() + std::string(1, 'a') + std::string(59, 'x');
  RemoveDirectoryTree(first.c_str());
  EXPECT_FALSE(IsDirectory(first.c_str()));
  EXPECT_TRUE(qbtest::ListFolder(dir.Path()).empty());
}

}  // namespace

// SplitEntryName: the canonical directory / file name / extension split that the launcher
// and the entry writer both rely on.
#include <gtest/gtest.h>

#include <string>

#include "sfxeng/entry.h"

namespace {

// One row of the table: a stored name and the three parts expected from it. Directory keeps its
// closing backslash and FileName includes the extension, so the two together spell the whole
// canonical name; Extension repeats the tail without its dot.
struct SplitCase {
  std::string Name;
  std::string Directory;
  std::string FileName;
  std::string Extension;
};

struct Split {
  std::string Directory, FileName, Extension;
};

// Copies each part by its Length, not up to a NUL, so a wrong Length or a stale tail fails the
// comparison.
Split SplitOf(const std::string& name) {
  TText d, f, e;
  // Pre-filled results must be cleared by the split.
  TextAssignZ(d, "stale");
  TextAssignZ(f, "stale");
  TextAssignZ(e, "stale");
  SplitEntryName(name.c_str(), d, f, e);
  return {std::string(d.Chars, static_cast<size_t>(d.Length)), std::string(f.Chars, static_cast<size_t>(f.Length)),
          std::string(e.Chars, static_cast<size_t>(e.Length))};
}

TEST(SplitEntryName, SplitsIntoCanonicalParts) {
  // The extension starts after the last dot of the file name that has something behind it: "a.b."
  // gives "B.", while "notes." has no such dot and gives "". Dots in the directory do not count,
  // as "ver1.2\readme" shows.
  const SplitCase cases[] = {
      {"setup.exe", "", "SETUP.EXE", "EXE"},
      {"docs/Read.Me.txt", "DOCS\\", "READ.ME.TXT", "TXT"},
      {"docs/", "DOCS\\", "", ""},
      {"docs\\", "DOCS\\", "", ""},
      {"ver1.2\\readme", "VER1.2\\", "README", ""},
      {"data.tar.gz", "", "DATA.TAR.GZ", "GZ"},
      {"notes.", "", "NOTES.", ""},
      {"a.b.", "", "A.B.", "B."},
      {".profile", "", ".PROFILE", "PROFILE"},
      {"/top/x", "\\TOP\\", "X", ""},
      {"/x", "\\", "X", ""},
      {"a/b\\c.txt", "A\\B\\", "C.TXT", "TXT"},
      {"", "", "", ""},
      {"run.EXE.", "", "RUN.EXE.", "EXE."},
      {"run.exec", "", "RUN.EXEC", "EXEC"},
      {"Deep/Sub.Dir/file", "DEEP\\SUB.DIR\\", "FILE", ""},
      {"a/b/c/", "A\\B\\C\\", "", ""},
  };
  for (const SplitCase& c : cases) {
    Split s = SplitOf(c.Name);
    EXPECT_EQ(s.Directory, c.Directory) << "name " << c.Name;
    EXPECT_EQ(s.FileName, c.FileName) << "name " << c.Name;
    EXPECT_EQ(s.Extension, c.Extension) << "name " << c.Name;
  }
}

TEST(SplitEntryName, LetterCaseOfTheStoredNameDoesNotMatter) {
  Split lower = SplitOf("docs/setup.exe");
  // These forms are held against the split of the lower-case name, so this proves agreement only;
  // the table above pins the values.
  for (const char* form : {"DOCS/SETUP.EXE", "Docs/Setup.Exe", "dOcS\\sEtUp.eXe"}) {
    Split s = SplitOf(form);
    EXPECT_EQ(s.Directory, lower.Directory) << form;
    EXPECT_EQ(s.FileName, lower.FileName) << form;
    EXPECT_EQ(s.Extension, lower.Extension) << form;
  }
}

TEST(SplitEntryName, RaisesOnlyAsciiLettersAndTurnsOnlySlashes) {
  // Every byte but NUL, '/', '\' and '.', which have roles of their own.
  std::string name;
  // An int counter, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int b = 1; b < 256; ++b)
    if (b != '/' && b != '\\' && b != '.') name.push_back(static_cast<char>(b));
  std::string expected = name;
  for (char& c : expected)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  Split s = SplitOf(name);
  EXPECT_EQ(s.Directory, "");
  EXPECT_EQ(s.FileName, expected);
  EXPECT_EQ(s.Extension, "");
  // 0xE4 (a-umlaut in the Western code page) is not a letter to us.
  EXPECT_EQ(SplitOf("\xE4nderung.txt").FileName, "\xE4NDERUNG.TXT");
  EXPECT_EQ(SplitOf("\xFF\x80/\xE4.\xE9").Directory, "\xFF\x80\\");
  EXPECT_EQ(SplitOf("\xFF\x80/\xE4.\xE9").Extension, "\xE9");
}

TEST(SplitEntryName, StopsAtAnEmbeddedNul) {
  // The explicit 17 keeps the bytes behind the NUL in the string; without it the literal would be
  // cut to "dir/abc" and the test would prove nothing.
  std::string name("dir/abc\0def/x.txt", 17);
  TText d, f, e;
  SplitEntryName(name.data(), d, f, e);
  // Compared as C strings, so the parts must also be NUL-terminated.
  EXPECT_STREQ(d.Chars, "DIR\\");
  EXPECT_STREQ(f.Chars, "ABC");
  EXPECT_STREQ(e.Chars, "");
}

TEST(SplitEntryName, KeepsALongestNameWhole) {
  // 511 bytes, the longest name the reader accepts.
  std::string name = std::string(300, 'd') + "/" + std::string(206, 'f') + ".txt";
  // 300 + 1 + 206 + 4 = 511; the split gives 301 bytes of directory and 210 of file name.
  ASSERT_EQ(name.size(), 511u);
  Split s = SplitOf(name);
  EXPECT_EQ(s.Directory, std::string(300, 'D') + "\\");
  EXPECT_EQ(s.FileName, std::string(206, 'F') + ".TXT");
  EXPECT_EQ(s.Extension, "TXT");
}

}  // namespace

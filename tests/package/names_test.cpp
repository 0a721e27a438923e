// Entry names of the host tool: recoding into a code page (iconv natively, the Windows
// conversions under wine), what Windows and the launcher make of a name, case folding, the
// Unicode Path field, and names made safe to show.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>

#include "sfxeng/zip_format.h"
#include "sfxeng/entry.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/package_writer.h"

namespace {

// The message of the PackError that `encode` throws, or "" when it throws none.
template <typename F>
std::string ErrorOf(F encode) {
  try {
    encode();
  } catch (const PackError& e) {
    return e.what();
  }
  return "";
}

struct EncodeCase {
  std::string Name;   // UTF-8
  int Codepage;
  std::string Stored;  // the expected bytes, or "" when the name is refused
  std::string Error;   // a piece of the refusal's message
};

TEST(EncodeName, WritesTheNameInTheCodePageOrRefusesIt) {
  const EncodeCase cases[] = {
      {"readme.txt", Utf8Names, "readme.txt", ""},
      {"docs/Read Me.txt", 1251, "docs/Read Me.txt", ""},
      {"\xC3\xA9-\xC3\xBC.txt", 1252, "\xE9-\xFC.txt", ""},                          // é-ü.txt
      {"Gr\xC3\xBC\xC3\x9F" "e/Ma\xC3\x9F.txt", 1252, "Gr\xFC\xDF" "e/Ma\xDF.txt", ""},  // Grüße/Maß.txt
      {"\xE2\x82\xAC.txt", 1252, "\x80.txt", ""},                                    // € sits at 0x80
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", 1251, "\xCF\xF0\xE8\xE2\xE5\xF2.txt", ""},  // Привет
      {"\xC4\x85.txt", 1250, "\xB9.txt", ""},                                        // ą
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 932, "\x93\xFA\x96\x7B.txt", ""},             // 日本
      // Refused, naming the file and the first character the code page lacks.
      {"\xD0\x9F\xD1\x80\xD0\xB8.txt", 1252, "", "code page 1252 has no '\xD0\x9F' (U+041F)"},
      {"\xE6\x97\xA5.txt", 1252, "", "code page 1252 has no '\xE6\x97\xA5' (U+65E5)"},
      // A best fit would turn ą into a and ŝ into s: no look-alikes.
      {"\xC4\x85.txt", 1252, "", "has no '\xC4\x85' (U+0105)"},
      {"\xC5\x9D.txt", 1252, "", "has no '\xC5\x9D' (U+015D)"},
      // A decomposed é (e and a combining accent) is not the precomposed one of 1252.
      {"e\xCC\x81.txt", 1252, "", "(U+0301)"},
      {"\xF0\x9F\x98\x80.txt", 1252, "", "(U+1F600)"},
      // Without a code page every name is stored as it is, in UTF-8.
      {"\xC3\xA9.txt", Utf8Names, "\xC3\xA9.txt", ""},
      {"\xF0\x9F\x98\x80/e\xCC\x81.txt", Utf8Names, "\xF0\x9F\x98\x80/e\xCC\x81.txt", ""},
      {"bad\xC3(.txt", Utf8Names, "", "not valid UTF-8"},
      // Bytes that are not UTF-8 have no characters to recode.
      {"bad\xC3(.txt", 1252, "", "bad\\xC3(.txt: the name is not valid UTF-8"},
      {"\xC0\xAF.txt", 1252, "", "not valid UTF-8"},
      {"\xED\xA0\x80.txt", 1252, "", "not valid UTF-8"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.Name + " in " + std::to_string(c.Codepage));
    if (c.Error.empty()) {
      EXPECT_EQ(EncodeName(c.Name, c.Codepage), c.Stored);
      std::string stored;
      EXPECT_EQ(EncodeNameProblem(c.Name, c.Codepage, stored), "");
      EXPECT_EQ(stored, c.Stored);
    } else {
      std::string error = ErrorOf([&] { EncodeName(c.Name, c.Codepage); });
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      // The message begins with the name, escaped where it is not plain printable text.
      EXPECT_EQ(error.rfind(ShownName(c.Name) + ": ", 0), 0u) << error;
    }
  }
}

// The names other writers give: flagged, beside a Unicode Path field, unmarked from Unix,
// unmarked in a code page.
TEST(ArchiveName, ReadsEachWritersNamesAsItMeantThem) {
  const std::string cafe = "caf\xC3\xA9.txt";  // café.txt in UTF-8
  const std::string oem = "caf\x82.txt";        // café.txt in code page 437
  const std::string field = UnicodePathField(oem, cafe);
  struct Case {
    const char* Label;
    std::string Raw;
    uint16_t Flags;
    uint16_t MadeBy;
    std::string Extra;
    int Codepage;
    std::string Utf8;   // "" when refused
  };
  const Case cases[] = {
      {"bit 11", cafe, 0x800, 0x0014, "", 437, cafe},
      {"bit 11 over a made-by host", cafe, 0x800, 0x0314, "", 437, cafe},
      {"bit 11, not UTF-8", "caf\xE9Y.txt", 0x800, 0x0314, "", 437, ""},
      {"Unicode Path field", oem, 0, 0x0014, field, 437, cafe},
      {"a field whose CRC fails", "caf\x83.txt", 0, 0x0014, field, 437, "caf\xC3\xA2.txt"},
      {"unmarked from Unix", cafe, 0, 0x0314, "", 437, cafe},
      {"unmarked from MS-DOS", oem, 0, 0x0014, "", 437, cafe},
      {"unmarked UTF-8 from MS-DOS is code page 437", cafe, 0, 0x0014, "", 437, "caf\xE2\x94\x9C\xE2\x8C\x90.txt"},
      {"unmarked from Unix, not UTF-8", "caf\xE9.txt", 0, 0x0314, "", 1252, cafe},
      {"another code page", "\xCF\xF0.txt", 0, 0x0014, "", 1251, "\xD0\x9F\xD1\x80.txt"},
      {"ASCII in any code page", "plain.txt", 0, 0x0014, "", 932, "plain.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string utf8;
    std::string problem = ArchiveNameProblem(c.Raw, c.Flags, c.MadeBy, c.Extra, "", c.Codepage, utf8);
    EXPECT_EQ(utf8, c.Utf8);
    EXPECT_EQ(problem.empty(), !c.Utf8.empty()) << problem;
  }
  // The field may stand in the local header alone.
  std::string utf8;
  EXPECT_EQ(ArchiveNameProblem(oem, 0, 0x0014, "", field, 437, utf8), "");
  EXPECT_EQ(utf8, cafe);
}

// Names that land on one file share a key; others do not.
TEST(LandingKey, JoinsNamesThatLandOnOneFile) {
  const std::pair<const char*, const char*> same[] = {
      {"data.txt", "DATA.TXT"},          {"dir/x.txt", "DIR\\x.txt"},   {"bin/setup.exe", "bin//setup.exe"},
      {"bin/setup.exe", "bin/./setup.exe"}, {"setup.exe", "./setup.exe"}, {"same", "same/"},
      {"\xC3\xA9.exe", "\xC3\x89.EXE"},     // é.exe, É.EXE
      {"\xD0\xBC\xD0\xB8\xD1\x80", "\xD0\x9C\xD0\x98\xD0\xA0"},  // мир, МИР
  };
  for (const auto& [a, b] : same) EXPECT_EQ(LandingKey(a), LandingKey(b)) << a << " " << b;
  const std::pair<const char*, const char*> apart[] = {
      {"a.txt", "b.txt"},
      {"e\xCC\x81.txt", "\xC3\xA9.txt"},  // a combining accent is not the precomposed letter
      {"dir/x.txt", "dirx.txt"},
      {"a/b", "a.b"},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(LandingKey(a), LandingKey(b)) << a << " " << b;
}

TEST(RequireCodepage, AcceptsCodePagesThatKeepAscii) {
  for (int codepage : {1250, 1251, 1252, 1253, 1254, 1257, 874, 932, 936, 949, 950})
    EXPECT_EQ(ErrorOf([&] { RequireCodepage(codepage); }), "") << codepage;
  // EBCDIC 37 (unknown to iconv by that number, not ASCII on Windows), nonsense numbers.
  for (int codepage : {37, 0, 4242, 70000}) {
    std::string error = ErrorOf([&] { RequireCodepage(codepage); });
    EXPECT_NE(error.find("code page " + std::to_string(codepage)), std::string::npos) << error;
    EXPECT_NE(error.find("1252 (Western Europe"), std::string::npos) << error;
  }
  // Real code pages that keep ASCII but that no Windows machine (or almost none) reads
  // names in: refused with the reason.
  struct Case {
    int Codepage;
    const char* Reason;
  };
  for (const Case& c : {Case{437, "is not an ANSI code page of Windows (it is a DOS one)"},
                        Case{850, "(it is a DOS one)"}, Case{65001, "65001 is UTF-8"},
                        Case{28591, "is not an ANSI code page of Windows"}}) {
    std::string error = ErrorOf([&] { RequireCodepage(c.Codepage); });
    EXPECT_NE(error.find(c.Reason), std::string::npos) << c.Codepage << ": " << error;
  }
}

// What the launcher's canonical form makes of the stored bytes, read back in the code page.
std::string AsLauncherWritesIt(const std::string& stored) {
  TText directory, fileName, extension;
  SplitEntryName(stored.c_str(), directory, fileName, extension);
  return std::string(directory.Chars, static_cast<size_t>(directory.Length)) +
         std::string(fileName.Chars, static_cast<size_t>(fileName.Length));
}

std::string AsciiRaised(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (c == '/') c = '\\';
  }
  return s;
}

struct LauncherCase {
  std::string Name;
  int Codepage;
  std::string Problem;  // "" when the name arrives intact
};

// The check stands for the launcher's real canonical form: every name it refuses is one
// that SplitEntryName changes beyond raising ASCII letters, and every name it lets pass
// comes through as the file system would see it anyway.
TEST(LauncherNameProblem, FindsDoubleByteNamesTheCanonicalFormWouldChange) {
  const LauncherCase cases[] = {
      {"readme.txt", 932, ""},
      {"\xC3\xA9t\xC3\xA9.txt", 1252, ""},                 // été
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 932, ""},            // 日本: 93 FA 96 7B
      {"\xE3\x82\xA2.txt", 932, ""},                        // ア: 83 41, already upper case
      {"\xE3\x83\x93.txt", 932, "'r' for a letter"},        // ビ: 83 72
      {"\xE8\xA1\xA8.txt", 932, "'\\' for a folder separator"},  // 表: 95 5C
  };
  for (const LauncherCase& c : cases) {
    SCOPED_TRACE(c.Name + " in " + std::to_string(c.Codepage));
    std::string problem = LauncherNameProblem(c.Name, c.Codepage);
    std::string stored = EncodeName(c.Name, c.Codepage);
    if (c.Problem.empty()) {
      EXPECT_EQ(problem, "");
      EXPECT_EQ(AsLauncherWritesIt(stored), AsciiRaised(stored));
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << problem;
      std::string written = AsLauncherWritesIt(stored);
      std::string expected = EncodeName(AsciiRaised(c.Name), c.Codepage);
      // Either the bytes changed inside a character or a separator appeared in one.
      bool changed = written != expected;
      bool split = stored.find('\\') != std::string::npos;
      EXPECT_TRUE(changed || split);
    }
  }
}

struct WindowsCase {
  std::string Name;
  std::string Problem;  // a piece of the reason, "" when Windows can create the name
};

TEST(WindowsNameProblem, RefusesWhatWindowsCannotCreate) {
  const WindowsCase cases[] = {
      {"readme.txt", ""},
      {"docs/", ""},
      {"docs/a.b.c", ""},
      {".hidden", ""},
      {"CONSOLE.txt", ""},
      {"con-fig.txt", ""},
      {"COM10", ""},
      {"LPT0.txt", ""},
      {"xCON", ""},
      {"\xC3\xA9t\xC3\xA9 d'hiver.txt", ""},
      {"CON", "Windows reserves CON"},
      {"con.txt", "Windows reserves CON"},
      {"Nul.tar.gz", "Windows reserves NUL"},
      {"docs/Aux/x.txt", "'Aux': Windows reserves AUX"},
      {"prn/", "Windows reserves PRN"},
      {"COM1", "Windows reserves COM1"},
      {"lpt9.log", "Windows reserves LPT9"},
      {"CONIN$", "Windows reserves CONIN$"},
      {"conout$.txt", "Windows reserves CONOUT$"},
      {"COM\xC2\xB9", "Windows reserves COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", "Windows reserves LPT\xC2\xB3"},
      {"com1 .txt", "Windows reserves COM1"},
      {"co:lon.txt", "holds ':'"},
      {"a<b", "holds '<'"},
      {"a>b", "holds '>'"},
      {"say\"so\"", "holds '\"'"},
      {"a|b", "holds '|'"},
      {"q?.txt", "holds '?'"},
      {"*.txt", "holds '*'"},
      {"tab\there", "the control character \\x09"},
      {"line\nbreak", "the control character \\x0A"},
      {"bell\x07", "the control character \\x07"},
      {"we\\ird.txt", "'we\\x5Cird.txt' holds a backslash"},
      {"dot.", "'dot.' ends in a dot"},
      {"blank ", "'blank ' ends in a blank"},
      {"dir./x.txt", "'dir.' ends in a dot"},
      {"dir /x.txt", "'dir ' ends in a blank"},
      {"a//b", "empty folder name"},
  };
  for (const WindowsCase& c : cases) {
    std::string problem = WindowsNameProblem(c.Name);
    if (c.Problem.empty())
      EXPECT_EQ(problem, "") << c.Name;
    else
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Name << ": " << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << c.Name;
  }
}

TEST(CaseFoldedName, GivesOneKeyToNamesWindowsTakesForOne) {
  const std::pair<std::string, std::string> same[] = {
      {"A.txt", "a.txt"},
      {"Docs/", "docs"},
      {"docs/ReadMe.TXT", "DOCS/readme.txt"},
      {"\xC3\x89t\xC3\xA9.txt", "\xC3\xA9T\xC3\x89.TXT"},                 // Été / éTÉ
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\xBF\xD0\xA0\xD0\x98"},           // При / пРИ
  };
  for (const auto& [a, b] : same) EXPECT_EQ(CaseFoldedName(a), CaseFoldedName(b)) << a << " / " << b;
  const std::pair<std::string, std::string> different[] = {
      {"a.txt", "b.txt"},
      {"\xC3\x9F", "SS"},  // ß has no one-letter capital: Windows keeps them apart
      {"e.txt", "\xC3\xA9.txt"},
      {"docs/a", "docs-a"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(CaseFoldedName(a), CaseFoldedName(b)) << a << " / " << b;
}

uint32_t Crc32Of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

TEST(UnicodePathField, HoldsVersionCrcOfTheStoredNameAndTheUtf8Name) {
  const std::string stored = "Caf\xE9.txt";
  const std::string utf8 = "Caf\xC3\xA9.txt";
  std::string field = UnicodePathField(stored, utf8);
  uint32_t crc = Crc32Of(stored);
  std::string expected = std::string("\x75\x70", 2) +                       // tag 0x7075
                         std::string(1, static_cast<char>(5 + utf8.size())) + std::string(1, '\0') +  // size
                         std::string(1, '\x01');                           // version 1
  AppendLe32(expected, crc);
  expected += utf8;
  EXPECT_EQ(field, expected);

  EXPECT_EQ(UnicodePathName(stored, field), utf8);
  // Found behind another field; refused for another stored name, a cut field, version 2.
  std::string other = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
  EXPECT_EQ(UnicodePathName(stored, other + field), utf8);
  EXPECT_EQ(UnicodePathName("Cafe.txt", field), std::nullopt);
  EXPECT_EQ(UnicodePathName(stored, field.substr(0, field.size() - 1)), std::nullopt);
  std::string version2 = field;
  version2[4] = 2;
  EXPECT_EQ(UnicodePathName(stored, version2), std::nullopt);
  EXPECT_EQ(UnicodePathName(stored, ""), std::nullopt);
}

struct DisplayCase {
  std::string Stored;
  std::string Unicode;  // the UTF-8 name of a field with a matching CRC; "" for no field
  std::string Shown;
};

TEST(DisplayName, ShowsTheTrueNameOrEscapedBytesNeverControls) {
  const DisplayCase cases[] = {
      {"readme.txt", "", "readme.txt"},
      {"Caf\xE9.txt", "", "Caf\\xE9.txt"},
      {"Caf\xE9.txt", "Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},
      {"we\\ird.txt", "", "we\\x5Cird.txt"},
      {"a\x1B[2Jb", "", "a\\x1B[2Jb"},
      {"cr\rlf\n", "", "cr\\x0Dlf\\x0A"},
      {"del\x7F", "", "del\\x7F"},
      // A field whose name would act on the terminal or turn the text is not shown.
      {"x\xE9", "x\x1B]0;t\x07", "x\\xE9"},
      {"x\xE9", "x\xC2\x9B" "2J", "x\\xE9"},            // U+009B, the one-byte CSI
      {"x\xE9", "x\xE2\x80\xAEtxt.exe", "x\\xE9"},      // U+202E, right-to-left override
      {"x\xE9", "x\xFF", "x\\xE9"},                     // not UTF-8
      {"x\xE9", "x\\y", "x\\xE9"},
  };
  for (const DisplayCase& c : cases) {
    std::string extra = c.Unicode.empty() ? "" : UnicodePathField(c.Stored, c.Unicode);
    EXPECT_EQ(DisplayName(c.Stored, extra), c.Shown) << EscapeName(c.Stored);
  }
  // A field for other stored bytes is ignored.
  EXPECT_EQ(DisplayName("Caf\xE9.txt", UnicodePathField("Cafe.txt", "Caf\xC3\xA9.txt")), "Caf\\xE9.txt");
}

TEST(ShownName, KeepsPrintableUtf8AndEscapesTheRest) {
  EXPECT_EQ(ShownName("docs/Gr\xC3\xBC\xC3\x9F" "e.txt"), "docs/Gr\xC3\xBC\xC3\x9F" "e.txt");
  EXPECT_EQ(ShownName("new\nline"), "new\\x0Aline");
  EXPECT_EQ(ShownName("caf\xE9"), "caf\\xE9");
  EXPECT_EQ(ShownName("a\\b"), "a\\x5Cb");
}

}  // namespace

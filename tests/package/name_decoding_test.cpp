// The names OpenPackage gives the entries: UTF-8 behind flag bit 11, a Unicode Path field
// whose CRC holds, else the name code page; and the package refused as damaged where two
// entries would land on one file, by any of the ways Windows folds names together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "sfxeng/engine.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

constexpr uint16_t Utf8Flag = 0x0800;

// Info-ZIP's Unicode Path extra field: tag 0x7075, version, CRC-32 of the stored name, UTF-8.
std::string UnicodePathField(const std::string& stored, const std::string& utf8, uint8_t version = 1,
                             uint32_t crcChange = 0) {
  std::string field;
  AppendLe16(field, 0x7075);
  AppendLe16(field, static_cast<uint16_t>(5 + utf8.size()));
  field += static_cast<char>(version);
  AppendLe32(field, Crc32(stored) ^ crcChange);
  return field + utf8;
}

FixtureEntry Named(const std::string& name, uint16_t flags = 0, const std::string& extra = "") {
  FixtureEntry e;
  e.Name = name;
  e.Data = "x";
  e.Flags = flags;
  e.CentralExtra = extra;
  return e;
}

class NameDecoding : public ::testing::Test {
 protected:
  void SetUp() override { EngineStartup(Engine); }
  void TearDown() override {
    if (open_) ClosePackage(Engine);
    SetNameCodePage(Engine, 0);
    EngineFinalise(Engine);
  }
  int32_t Open(const std::vector<FixtureEntry>& entries) {
    if (open_) ClosePackage(Engine);
    EXPECT_TRUE(WriteWholeFile(path_, BuildPackage(entries).Bytes));
    int32_t result = OpenPackage(Engine, path_.c_str());
    open_ = Engine.Report.Status != StatusCannotOpen;
    return result;
  }
  TempDir dir_;
  std::string path_ = dir_ / "package.exe";
  bool open_ = false;
};

const char Privet[] = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt";  // Привет.txt
const char PrivetCp866[] = "\x8F\xE0\xA8\xA2\xA5\xE2.txt";                      // the same in 866
const char Cafe[] = "Caf\xC3\xA9.txt";                                           // Café.txt

TEST_F(NameDecoding, EachSourceOfTheName) {
  struct TCase {
    const char* Label;
    FixtureEntry Entry;
    uint32_t CodePage;
    std::string FullName;
  };
  const TCase cases[] = {
      {"flag bit 11: the bytes are UTF-8", Named(Privet, Utf8Flag), 0, Privet},
      {"an emoji and a combining accent behind bit 11", Named("e\xCC\x81/\xF0\x9F\x98\x80.txt", Utf8Flag), 0,
       "e\xCC\x81/\xF0\x9F\x98\x80.txt"},
      {"no flag: the ANSI code page, 1252 here", Named("Caf\xE9.txt"), 0, Cafe},
      {"no flag: the code page set", Named(PrivetCp866), 866, Privet},
      {"no flag: Japanese in 932", Named("\x93\xFA\x96\x7B.txt"), 932, "\xE6\x97\xA5\xE6\x9C\xAC.txt"},
      {"a Unicode Path field whose CRC holds", Named("Caf\x82.txt", 0, UnicodePathField("Caf\x82.txt", Cafe)), 0,
       Cafe},
      {"the field behind another extra field", Named("Caf\x82.txt", 0, std::string("\x0A\x00\x04\x00" "wxyz", 8) +
                                                                          UnicodePathField("Caf\x82.txt", Cafe)),
       0, Cafe},
      {"a field whose CRC fails is passed over", Named("Caf\xE9.txt", 0, UnicodePathField("Caf\xE9.txt", Privet, 1, 1)),
       0, Cafe},
      {"a field of another version is passed over", Named("Caf\xE9.txt", 0, UnicodePathField("Caf\xE9.txt", Privet, 2)),
       0, Cafe},
      {"a field that is no UTF-8 is passed over",
       Named("Caf\xE9.txt", 0, UnicodePathField("Caf\xE9.txt", "\xFF\xFE")), 0, Cafe},
      {"bit 11 wins over the field", Named(Cafe, Utf8Flag, UnicodePathField(Cafe, Privet)), 0, Cafe},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    SetNameCodePage(Engine, c.CodePage);
    ASSERT_EQ(Open({c.Entry, Named("after.txt")}), 0) << Engine.Report.Message.Chars;
    EXPECT_EQ(std::string(Engine.Package.EntryTable.Items[0].FullName), c.FullName);
    EXPECT_EQ(std::string(Engine.Package.EntryTable.Items[0].StoredName), c.Entry.Name);
    // The header after it is read whole: the extra field was taken or passed over exactly.
    EXPECT_STREQ(Engine.Package.EntryTable.Items[1].FullName, "after.txt");
  }
}

TEST_F(NameDecoding, PartsKeepTheStoredSpelling) {
  ASSERT_EQ(Open({Named("Docs/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1/ReadMe.Txt", Utf8Flag)}), 0);
  EXPECT_STREQ(EntryDirectory(Engine, 0), "Docs\\\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1\\");
  EXPECT_STREQ(EntryFileName(Engine, 0), "ReadMe.Txt");
  EXPECT_STREQ(EntryExtension(Engine, 0), "Txt");
}

TEST_F(NameDecoding, Bit11NameThatIsNoUtf8IsDamage) {
  for (const char* name : {"Caf\xE9.txt", "\xC0\xAF", "a\xED\xA0\x80"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(name)));
    EXPECT_EQ(Open({Named("ok.txt"), Named(name, Utf8Flag)}), 11);
    EXPECT_EQ(Engine.Report.Status, StatusDamaged);
    EXPECT_EQ(std::string(Engine.Report.Message.Chars), "The name of an entry marked as UTF-8 is not UTF-8!");
  }
}

// Windows makes one file of names that differ in letter case in any script (each UTF-16 unit
// upper-cased), in separators, or by "." components; two such entries, or the same name
// twice, would leave the last one on disk and the listing naming another file.
TEST_F(NameDecoding, EntriesThatWouldBeOneFileMakeThePackageDamaged) {
  struct TCase {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    std::string First, Second;
  };
  const TCase cases[] = {
      {"ASCII letter case", {Named("data.txt"), Named("b"), Named("DATA.TXT")}, "data.txt", "DATA.TXT"},
      {"exact duplicates", {Named("bin/setup.exe"), Named("bin/setup.exe")}, "bin/setup.exe", "bin/setup.exe"},
      {"a repeated separator", {Named("bin/setup.exe"), Named("bin//setup.exe")}, "bin/setup.exe", "bin//setup.exe"},
      {"a backslash", {Named("dir/x.txt"), Named("DIR\\x.txt")}, "dir/x.txt", "DIR\\x.txt"},
      {"a ./ component", {Named("./run.exe"), Named("run.exe")}, "./run.exe", "run.exe"},
      {"a folder entry and a file", {Named("docs/"), Named("Docs")}, "docs/", "Docs"},
      {"code-page letters in two cases", {Named("\xE9.exe"), Named("\xC9.EXE")}, "\xC3\xA9.exe", "\xC3\x89.EXE"},
      {"Cyrillic in UTF-8", {Named(Privet, Utf8Flag), Named("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT", Utf8Flag)},
       Privet, "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2.TXT"},
      {"Greek final sigma and its capital", {Named("\xCF\x83.txt", Utf8Flag), Named("\xCE\xA3.txt", Utf8Flag)},
       "\xCF\x83.txt", "\xCE\xA3.txt"},
      {"UTF-8 and the code page meeting", {Named(Cafe, Utf8Flag), Named("CAF\xC9.TXT")}, Cafe, "CAF\xC3\x89.TXT"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(Open(c.Entries), 11);
    EXPECT_EQ(Engine.Report.Status, StatusDamaged);
    EXPECT_EQ(std::string(Engine.Report.Message.Chars), "Two entries would be one file: " + c.First + " and " + c.Second);
  }
}

TEST_F(NameDecoding, NamesThatOnlyLookAlikeAreTwoFiles) {
  const std::vector<std::vector<FixtureEntry>> packages = {
      {Named("a.txt"), Named("a.txt.bak"), Named("a"), Named("a/txt")},
      // No normalisation: a combining accent is another name than the precomposed letter.
      {Named("e\xCC\x81.txt", Utf8Flag), Named("\xC3\xA9.txt", Utf8Flag)},
      // The file system's table has no capital for sharp s: "SS" is another name.
      {Named("Stra\xC3\x9F" "e", Utf8Flag), Named("STRASSE", Utf8Flag)},
      {Named("docs/"), Named("docs/a"), Named("docs/b/")},
  };
  for (const std::vector<FixtureEntry>& entries : packages) {
    SCOPED_TRACE(entries[0].Name);
    EXPECT_EQ(Open(entries), 0) << Engine.Report.Message.Chars;
  }
}

// Sorted, not compared in pairs: thousands of entries open at once, and a collision between
// the first and the last is still found.
TEST_F(NameDecoding, TheCheckScalesToManyEntries) {
  std::vector<FixtureEntry> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back(Named("dir" + std::to_string(i % 97) + "/f" + std::to_string(i)));
  EXPECT_EQ(Open(entries), 0) << Engine.Report.Message.Chars;
  entries.push_back(Named("DIR0/F0"));
  EXPECT_EQ(Open(entries), 11);
  EXPECT_EQ(std::string(Engine.Report.Message.Chars), "Two entries would be one file: dir0/f0 and DIR0/F0");
}

}  // namespace
}  // namespace qbtest

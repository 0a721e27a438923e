// OpenPackage: the end record search, the central directory read into the entry table,
// the settings trailer, and every way a package is rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "sfxeng/engine.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

const char* const NotZip = "This is not a ZIP file or the structure of ZIP file is damaged!";
const char* const DirectoryDamaged = "The structure of central directory is damaged!";
const char* const PackageDamaged = "The package stucture is damaged!";

std::vector<FixtureEntry> ThreeEntries() {
  std::vector<FixtureEntry> e(3);
  e[0].Name = "Setup.exe";
  e[0].Data = "MZ program";
  e[1].Name = "docs/";
  e[1].DosTime = 0x7000;
  e[2].Name = "docs/Read.Me.txt";
  e[2].Data = std::string(2000, 'r');
  e[2].Method = 8;
  e[2].DosTime = 0x4A3C;
  e[2].DosDate = 0x5B9F;
  return e;
}

class OpenPackageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseIfOpen();
    EngineFinalise(Engine);
  }

  // Writes the bytes as the package file and opens it; the previous package is closed.
  int32_t Open(const std::string& bytes) {
    CloseIfOpen();
    EXPECT_TRUE(WriteWholeFile(Path(), bytes));
    int32_t result = OpenPackage(Engine, Path().c_str());
    open_ = Engine.Report.Status != StatusCannotOpen;
    return result;
  }
  int32_t Open(const BuiltPackage& built) { return Open(built.Bytes); }

  void CloseIfOpen() {
    if (open_) ClosePackage(Engine);
    open_ = false;
  }

  std::string Path() const { return dir_ / "package.exe"; }
  std::string Message() const { return Engine.Report.Message.Chars; }
  void ExpectFailure(int32_t result, EngineStatus status, const std::string& message) {
    EXPECT_EQ(result, PackageOpenFailed);
    EXPECT_EQ(Engine.Report.Status, status);
    EXPECT_EQ(Message(), message);
  }

  TempDir dir_;
  bool open_ = false;
};

// A package of 2 GiB or more is no ZIP file the launcher's 32-bit offsets can read, also
// with a sound package at its end: at 2 GiB its tail is left empty, beyond 4 GiB the seek
// back from the end fails and the start holds no end record. The files are sparse.
TEST_F(OpenPackageTest, PackagesOfTwoGibibytesAndMoreAreNoZipFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "sparse files of 4 GiB are made on POSIX only";
#else
  std::string package = BuildPackage(ThreeEntries()).Bytes;
  std::string native = Path();  // the fixture's path is in Windows form
  std::replace(native.begin(), native.end(), '\\', '/');
  for (uint64_t before : {uint64_t{1} << 31, (uint64_t{1} << 32) + 100}) {
    SCOPED_TRACE(before);
    CloseIfOpen();
    {
      std::ofstream out(native, std::ios::binary | std::ios::trunc);
      out.seekp(static_cast<std::streamoff>(before));
      out << package;
      ASSERT_TRUE(out.good());
    }
    int32_t result = OpenPackage(Engine, Path().c_str());
    open_ = Engine.Report.Status != StatusCannotOpen;
    ExpectFailure(result, StatusDamaged, NotZip);
  }
  CloseIfOpen();
  std::filesystem::remove(native);
#endif
}

TEST_F(OpenPackageTest, ReadsEveryFieldOfTheDirectory) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[0].ExternalAttributes = 0x20;
  entries[0].Password = "pw";
  entries[1].CentralExtra = std::string(9, 'x');
  entries[1].CentralComment = "a comment for docs";
  BuiltPackage built = BuildPackage(entries);
  ASSERT_EQ(Open(built), 0) << Message();
  EXPECT_EQ(Engine.Report.Status, 0);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(EntryCount(Engine), 3);
  ASSERT_EQ(Engine.Package.EntryTable.Count, 3);
  EXPECT_EQ(Engine.Package.PackageSize, static_cast<int32_t>(built.Bytes.size()));
  EXPECT_EQ(Engine.Package.EndRecordOffset, static_cast<int32_t>(built.EndRecordOffset));

  const TZFItem* t = Engine.Package.EntryTable.Items;
  EXPECT_STREQ(t[0].FullName, "Setup.exe");
  EXPECT_STREQ(t[0].Directory, "");
  EXPECT_STREQ(t[0].FileName, "Setup.exe");
  EXPECT_STREQ(t[0].Extension, "exe");
  EXPECT_EQ(t[0].Encrypted, 1);
  EXPECT_EQ(t[0].ExternalAttributes, 0x20u);
  EXPECT_EQ(t[0].CompressedSize, 10u + 12u);  // the encryption header counts
  EXPECT_EQ(t[0].UncompressedSize, 10u);
  // The comment and extra field of docs/ are skipped, so the third header is read intact.
  EXPECT_STREQ(t[1].FullName, "docs/");
  EXPECT_STREQ(t[1].Directory, "docs\\");
  EXPECT_STREQ(t[1].FileName, "");
  EXPECT_EQ(t[1].Encrypted, 0);
  EXPECT_EQ(t[1].DosTime, 0x7000);
  EXPECT_STREQ(t[2].FullName, "docs/Read.Me.txt");
  EXPECT_STREQ(t[2].Directory, "docs\\");
  EXPECT_STREQ(t[2].FileName, "Read.Me.txt");
  EXPECT_STREQ(t[2].Extension, "txt");
  EXPECT_EQ(t[2].DosTime, 0x4A3C);
  EXPECT_EQ(t[2].DosDate, 0x5B9F);
  EXPECT_EQ(t[2].UncompressedSize, 2000u);
  EXPECT_EQ(t[2].CompressedSize, RawDeflate(std::string(2000, 'r')).size());
  for (int i = 0; i < 3; ++i) {
    // Offsets are absolute positions in the whole file, stub included.
    EXPECT_EQ(t[i].LocalHeaderOffset, static_cast<int32_t>(built.LocalHeaderOffsets[i]));
    EXPECT_EQ(t[i].DiskNumberStart, 0);
  }
  EXPECT_GT(t[0].LocalHeaderOffset, 0);
}

TEST_F(OpenPackageTest, TableFollowsTheDirectoryNotTheData) {
  FixtureOptions options;
  options.DataOrder = {2, 0, 1};
  BuiltPackage built = BuildPackage(ThreeEntries(), options);
  ASSERT_EQ(Open(built), 0) << Message();
  const TZFItem* t = Engine.Package.EntryTable.Items;
  EXPECT_STREQ(t[0].FullName, "Setup.exe");
  EXPECT_STREQ(t[1].FullName, "docs/");
  EXPECT_STREQ(t[2].FullName, "docs/Read.Me.txt");
  EXPECT_LT(t[2].LocalHeaderOffset, t[0].LocalHeaderOffset);
  EXPECT_LT(t[0].LocalHeaderOffset, t[1].LocalHeaderOffset);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].LocalHeaderOffset, static_cast<int32_t>(built.LocalHeaderOffsets[i]));
}

TEST_F(OpenPackageTest, TakesTheLastTwentyTwoBytesWithoutSearching) {
  BuiltPackage built = BuildPackage(ThreeEntries());
  // Signature bytes in the end record's unused disk-number fields, within the last 21
  // bytes: a backward search would meet them first and find no whole record behind them.
  built.Bytes.replace(built.EndRecordOffset + 4, 4, "PK\x05\x06");
  ASSERT_EQ(Open(built), 0) << Message();
  EXPECT_EQ(Engine.Package.EndRecordOffset, static_cast<int32_t>(built.EndRecordOffset));
  EXPECT_EQ(EntryCount(Engine), 3);
}

TEST_F(OpenPackageTest, SearchesBackwardsBehindAnArchiveComment) {
  // 65513 = 65535 - 22: the longest comment whose record still lies in the window.
  for (size_t length : {size_t(1), size_t(100), size_t(65513)}) {
    FixtureOptions options;
    options.ArchiveComment = std::string(length, 'c');
    BuiltPackage built = BuildPackage(ThreeEntries(), options);
    ASSERT_EQ(Open(built), 0) << "comment " << length << ": " << Message();
    EXPECT_EQ(Engine.Package.EndRecordOffset, static_cast<int32_t>(built.EndRecordOffset)) << length;
    EXPECT_EQ(EntryCount(Engine), 3) << length;
    EXPECT_STREQ(EntryFileName(Engine, 2), "Read.Me.txt");
  }
}

TEST_F(OpenPackageTest, MissesARecordBehindALongerComment) {
  for (size_t length : {size_t(65514), size_t(65535)}) {
    FixtureOptions options;
    options.ArchiveComment = std::string(length, 'c');
    ExpectFailure(Open(BuildPackage(ThreeEntries(), options)), StatusDamaged, NotZip);
    EXPECT_EQ(Engine.Package.EndRecordOffset, -1);
  }
}

TEST_F(OpenPackageTest, SignatureNearestTheEndWins) {
  // A second end record inside the comment claims an empty directory at the same place.
  // The trailer key is 0 either way, since the last entry's time word is 0.
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[2].DosTime = 0;
  BuiltPackage real = BuildPackage(entries);
  std::string fake("PK\x05\x06", 4);
  fake += std::string(6, '\0');
  fake += std::string(2, '\0');  // total entries: 0
  fake += std::string(4, '\0');
  AppendLe32(fake, static_cast<uint32_t>(real.DirectoryOffset));
  fake += std::string(2, '\0');
  FixtureOptions options;
  options.ArchiveComment = "before " + fake + " after";
  BuiltPackage built = BuildPackage(entries, options);
  ASSERT_EQ(Open(built), 0) << Message();
  EXPECT_EQ(Engine.Package.EndRecordOffset, static_cast<int32_t>(built.EndRecordOffset + 22 + 7));
  EXPECT_EQ(EntryCount(Engine), 0);
}

TEST_F(OpenPackageTest, RejectsAFileWithoutEndRecord) {
  std::string noSignature = RandomBytes(70000, 11);
  for (size_t i = 0; i + 4 <= noSignature.size(); ++i)
    if (noSignature.compare(i, 4, "PK\x05\x06") == 0) noSignature[i] = 'Q';
  // The record's signature just outside the window does not count either.
  std::string outside = "PK\x05\x06" + std::string(65535, 'z');
  for (const std::string& bytes : {std::string(), std::string("MZ"), std::string(21, 'a'), noSignature, outside}) {
    ExpectFailure(Open(bytes), StatusDamaged, NotZip);
  }
}

TEST_F(OpenPackageTest, RejectsARecordCutShortByTheEndOfTheFile) {
  FixtureOptions options;
  options.AfterEndRecord = std::string("PK\x05\x06", 4) + "12345";
  ExpectFailure(Open(BuildPackage(ThreeEntries(), options)), StatusDamaged, PackageDamaged);
  ExpectFailure(Open(std::string("xxPK\x05\x06", 6)), StatusDamaged, PackageDamaged);
}

TEST_F(OpenPackageTest, ReportsAMissingFile) {
  std::string missing = dir_ / "no-such.exe";
  ExpectFailure(OpenPackage(Engine, missing.c_str()), StatusCannotOpen, "Can not open file " + missing + " !");
}

TEST_F(OpenPackageTest, ReportsADirectoryThatEndsEarly) {
  FixtureOptions options;
  options.EntryCount = 4;
  // Room enough for a fourth record by the size field: the read itself comes up short.
  options.DirectorySize = 4 * 46 + 30;
  ExpectFailure(Open(BuildPackage(ThreeEntries(), options)), StatusReadError,
                "Error reading from file " + Path() + " !");
  // The headers read before the failure are in the table.
  EXPECT_STREQ(EntryFileName(Engine, 2), "Read.Me.txt");
  EXPECT_STREQ(EntryFileName(Engine, 3), "");
}

// Every record takes 46 bytes at least, so a count that the directory's size cannot hold
// is refused before the table is made for it; so is a size larger than everything in front
// of the end record.
TEST_F(OpenPackageTest, RejectsACountTheDirectoryCannotHold) {
  BuiltPackage real = BuildPackage(ThreeEntries());
  ASSERT_EQ(real.EndRecordOffset - real.DirectoryOffset, 3u * 46u + 30u);
  struct Case {
    const char* Label;
    uint16_t Count;
    std::optional<uint32_t> Size;
  };
  const Case cases[] = {
      {"four records in the room of three", 4, std::nullopt},
      {"65535 records", 65535, std::nullopt},
      {"three records in 137 bytes", 3, 137},
      {"a size beyond the package", 65535, 0xFFFFFFF0u},
      {"a size just beyond the bytes before the end record", 3, real.EndRecordOffset + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    EngineFinalise(Engine);  // an empty table, so that a table made for the count would show
    FixtureOptions options;
    options.EntryCount = c.Count;
    options.DirectorySize = c.Size;
    ExpectFailure(Open(BuildPackage(ThreeEntries(), options)), StatusDamaged, DirectoryDamaged);
    EXPECT_EQ(Engine.Package.EntryTable.Count, 0);
  }
  // Exactly 46 bytes a record is enough for the count; the records are read as they lie.
  FixtureOptions tight;
  tight.DirectorySize = 3 * 46;
  ASSERT_EQ(Open(BuildPackage(ThreeEntries(), tight)), 0) << Message();
  EXPECT_STREQ(EntryFileName(Engine, 2), "Read.Me.txt");
}

// The byte offset of central-directory record index in a package built from entries.
size_t CentralRecordAt(const BuiltPackage& built, const std::vector<FixtureEntry>& entries, size_t index) {
  size_t at = built.DirectoryOffset;
  for (size_t i = 0; i < index; ++i)
    at += 46 + entries[i].Name.size() + entries[i].CentralExtra.size() + entries[i].CentralComment.size();
  return at;
}

// Each entry's local region (header, name, data of its compressed size, a descriptor when
// flag bit 3 says so) must have the room up to the next entry's header, or up to the
// settings trailer, to itself: records that share data are a package that unpacks to far
// more than it holds.
TEST_F(OpenPackageTest, RejectsOverlappingLocalRegions) {
  // B's local header and data, to be planted inside A's data.
  FixtureEntry b;
  b.Name = "b.txt";
  b.Data = "bee";
  BuiltPackage alone = BuildPackage({b});
  std::string planted = alone.Bytes.substr(alone.LocalHeaderOffsets[0], 30 + 5 + 3);
  FixtureEntry a;
  a.Name = "a.bin";
  a.Data = "head " + planted + " tail";

  struct Case {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    // Patches the built package: the record's byte offset, the entries' local offsets.
    void (*Patch)(std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries);
  };
  std::vector<FixtureEntry> copies(20, a);
  const Case cases[] = {
      {"twenty records, one local header", copies,
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         for (size_t i = 1; i < entries.size(); ++i)
           StoreLe32At(bytes, CentralRecordAt(built, entries, i) + 42, built.LocalHeaderOffsets[0]);
       }},
      {"a header inside another entry's data", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         StoreLe32At(bytes, CentralRecordAt(built, entries, 1) + 42, built.LocalHeaderOffsets[0] + 30 + 5 + 5);
       }},
      {"data one byte into the next header", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         uint32_t size = static_cast<uint32_t>(entries[0].Data.size());
         StoreLe32At(bytes, CentralRecordAt(built, entries, 0) + 20, size + 1);
       }},
      {"data one byte into the settings trailer", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         StoreLe32At(bytes, CentralRecordAt(built, entries, 1) + 20, 3 + 1);
       }},
      {"a descriptor with no room", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         bytes[CentralRecordAt(built, entries, 0) + 8] |= 0x08;
       }},
      {"an offset beyond 2 GiB", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         StoreLe32At(bytes, CentralRecordAt(built, entries, 1) + 42, 0x80000000u);
       }},
      {"an offset past the end of the package", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         StoreLe32At(bytes, CentralRecordAt(built, entries, 1) + 42, static_cast<uint32_t>(bytes.size()) + 100);
       }},
      {"an offset in the central directory", {a, b},
       [](std::string& bytes, const BuiltPackage& built, const std::vector<FixtureEntry>& entries) {
         StoreLe32At(bytes, CentralRecordAt(built, entries, 1) + 42, built.DirectoryOffset);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    BuiltPackage built = BuildPackage(c.Entries);
    c.Patch(built.Bytes, built, c.Entries);
    ExpectFailure(Open(built), StatusDamaged, DirectoryDamaged);
  }
}

// Regions that touch but do not overlap, in any order, with extra fields, descriptors and
// encryption headers: each entry's room ends where the next header in the file begins, the
// last one's at the settings trailer.
TEST_F(OpenPackageTest, RegionsThatTouchAreAccepted) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[0].Password = "pw";
  entries[0].LocalExtra = std::string(40, 'x');
  entries[1].DataDescriptor = true;
  entries[2].DataDescriptor = true;
  entries[2].DescriptorSignature = false;
  FixtureOptions options;
  options.DataOrder = {2, 0, 1};
  BuiltPackage built = BuildPackage(entries, options);
  ASSERT_EQ(Open(built), 0) << Message();
  const TZFItem* t = Engine.Package.EntryTable.Items;
  EXPECT_EQ(t[2].LocalLimit, static_cast<int32_t>(built.LocalHeaderOffsets[0]));
  EXPECT_EQ(t[0].LocalLimit, static_cast<int32_t>(built.LocalHeaderOffsets[1]));
  EXPECT_EQ(t[1].LocalLimit, static_cast<int32_t>(built.DirectoryOffset - 6));

  // Many entries whose data lies in a shuffled order: each room ends at the header that
  // follows in the file, whatever the directory's order.
  std::vector<FixtureEntry> many(300);
  std::vector<int> order;
  for (int i = 0; i < 300; ++i) {
    many[i].Name = "f" + std::to_string(i);
    many[i].Data = std::string(static_cast<size_t>(i % 7), 'd');
    order.push_back(i);
  }
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[(i * 7919u + 13u) % (i + 1)]);
  FixtureOptions shuffled;
  shuffled.DataOrder = order;
  BuiltPackage big = BuildPackage(many, shuffled);
  ASSERT_EQ(Open(big), 0) << Message();
  for (size_t k = 0; k < order.size(); ++k) {
    uint32_t next = k + 1 < order.size() ? big.LocalHeaderOffsets[static_cast<size_t>(order[k + 1])]
                                         : big.DirectoryOffset - 6;
    EXPECT_EQ(Engine.Package.EntryTable.Items[order[k]].LocalLimit, static_cast<int32_t>(next)) << k;
  }
}

TEST_F(OpenPackageTest, ShortNameReadWinsOverAWrongSignature) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[2].CentralSignature = 0x02014B51u;
  // Only the 16 name bytes and the 22-byte end record follow this header.
  entries[2].CentralNameLength = 400;
  ExpectFailure(Open(BuildPackage(entries)), StatusReadError, "Error reading from file " + Path() + "!");

  entries[2].CentralNameLength.reset();
  ExpectFailure(Open(BuildPackage(entries)), StatusDamaged, DirectoryDamaged);
}

TEST_F(OpenPackageTest, NamesOfFiveHundredTwelveBytesAreRejected) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[1].Name = std::string(511, 'n');
  ASSERT_EQ(Open(BuildPackage(entries)), 0) << Message();
  EXPECT_EQ(std::string(Engine.Package.EntryTable.Items[1].FullName), std::string(511, 'n'));
  EXPECT_EQ(std::string(EntryFileName(Engine, 1)), std::string(511, 'n'));

  entries[1].Name = std::string(512, 'n');
  ExpectFailure(Open(BuildPackage(entries)), StatusDamaged, DirectoryDamaged);
  entries[1].Name = std::string(1000, 'n');
  ExpectFailure(Open(BuildPackage(entries)), StatusDamaged, DirectoryDamaged);
}

TEST_F(OpenPackageTest, CutsANameAtAnEmbeddedNul) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  entries[0].Name = std::string("bin/Run\0me.exe", 14);
  ASSERT_EQ(Open(BuildPackage(entries)), 0) << Message();
  const TZFItem& item = Engine.Package.EntryTable.Items[0];
  EXPECT_STREQ(item.FullName, "bin/Run");
  EXPECT_STREQ(item.Directory, "bin\\");
  EXPECT_STREQ(item.FileName, "Run");
  EXPECT_STREQ(item.Extension, "");
  EXPECT_STREQ(EntryFileName(Engine, 1), "");  // docs/ still read after the whole 14-byte name
  EXPECT_STREQ(EntryDirectory(Engine, 1), "docs\\");
}

TEST_F(OpenPackageTest, ReadsTheOptionWordAndLaunchIndex) {
  struct Case {
    uint16_t Options;
    bool Confirm;
  };
  const Case cases[] = {{2, true}, {6, true}, {0xFFFF, true}, {0, false}, {4, false}, {0xFFFD, false}};
  for (const Case& c : cases) {
    FixtureOptions options;
    options.OptionWord = c.Options;
    options.LaunchIndex = static_cast<uint16_t>(0xA5C3 ^ c.Options);
    ASSERT_EQ(Open(BuildPackage(ThreeEntries(), options)), 0) << Message();
    EXPECT_EQ(Engine.Package.PackageSettings.ConfirmLaunch, c.Confirm) << "option word " << c.Options;
    EXPECT_EQ(Engine.Package.PackageSettings.LaunchIndex, 0xA5C3 ^ c.Options);
  }
}

TEST_F(OpenPackageTest, RejectsATrailerWithWrongMarkerOrKey) {
  std::vector<FixtureOptions> bad(4);
  bad[0].Marker = 0x5852;
  bad[1].TrailerKey = 0x7000;  // the time word of a header that is not the last
  bad[2].TrailerKey = 0;
  bad[3].WriteTrailer = false;  // the last entry's data stands where the trailer should
  for (const FixtureOptions& options : bad)
    ExpectFailure(Open(BuildPackage(ThreeEntries(), options)), StatusDamaged, PackageDamaged);
}

TEST_F(OpenPackageTest, KeyFollowsTheLastHeaderTime) {
  std::vector<FixtureEntry> entries = ThreeEntries();
  BuiltPackage built = BuildPackage(entries);
  // Restamping the last entry in the directory alone leaves the trailer scrambled with
  // the old time word.
  size_t lastHeader = built.Bytes.size() - 22 - (46 + entries[2].Name.size());
  built.Bytes[lastHeader + 12] = 0x3D;
  ExpectFailure(Open(built), StatusDamaged, PackageDamaged);
}

TEST_F(OpenPackageTest, EmptyDirectoryUsesKeyZero) {
  FixtureOptions options;
  options.OptionWord = 2;
  options.LaunchIndex = 7;
  BuiltPackage built = BuildPackage({}, options);
  ASSERT_EQ(Open(built), 0) << Message();
  EXPECT_EQ(EntryCount(Engine), 0);
  EXPECT_TRUE(Engine.Package.PackageSettings.ConfirmLaunch);
  EXPECT_EQ(Engine.Package.PackageSettings.LaunchIndex, 7);
  EXPECT_STREQ(EntryFileName(Engine, 0), "");
}

TEST_F(OpenPackageTest, RejectsATrailerCutShort) {
  // An empty directory (key 0) placed so that the trailer runs past the end of the file:
  // first the marker itself, then only the launch index, are cut short.
  ASSERT_EQ(Open(BuildPackage(ThreeEntries())), 0) << Message();
  ASSERT_FALSE(Engine.Package.PackageSettings.ConfirmLaunch);
  BuiltPackage base = BuildPackage({});
  for (const std::string& tail : {std::string("Q"), std::string("QX\x02\x00\x07", 5)}) {
    FixtureOptions options;
    options.AfterEndRecord = tail;
    uint32_t size = static_cast<uint32_t>(base.Bytes.size() + tail.size());
    options.DirectoryOffset = size - static_cast<uint32_t>(tail.size()) + 6;
    BuiltPackage built = BuildPackage({}, options);
    ASSERT_EQ(built.Bytes.size(), size);
    ExpectFailure(Open(built), StatusDamaged, PackageDamaged);
    EXPECT_FALSE(Engine.Package.PackageSettings.ConfirmLaunch);
  }
}

TEST_F(OpenPackageTest, FailureKeepsTheSettingsOfTheLastGoodPackage) {
  FixtureOptions good;
  good.OptionWord = 2;
  good.LaunchIndex = 2;
  ASSERT_EQ(Open(BuildPackage(ThreeEntries(), good)), 0) << Message();
  FixtureOptions bad = good;
  bad.OptionWord = 0;
  bad.LaunchIndex = 1;
  bad.Marker = 0x1234;
  ExpectFailure(Open(BuildPackage(ThreeEntries(), bad)), StatusDamaged, PackageDamaged);
  EXPECT_TRUE(Engine.Package.PackageSettings.ConfirmLaunch);
  EXPECT_EQ(Engine.Package.PackageSettings.LaunchIndex, 2);
}

TEST_F(OpenPackageTest, ASecondPackageReplacesTheTableAndStatus) {
  FixtureOptions bad;
  bad.Marker = 1;
  ExpectFailure(Open(BuildPackage(ThreeEntries(), bad)), StatusDamaged, PackageDamaged);
  std::vector<FixtureEntry> one(1);
  one[0].Name = "only/One.bat";
  ASSERT_EQ(Open(BuildPackage(one)), 0) << Message();
  EXPECT_EQ(Engine.Report.Status, 0);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(EntryCount(Engine), 1);
  EXPECT_STREQ(EntryDirectory(Engine, 0), "only\\");
  EXPECT_STREQ(EntryFileName(Engine, 0), "One.bat");
  EXPECT_STREQ(EntryExtension(Engine, 0), "bat");
  EXPECT_STREQ(EntryFileName(Engine, 1), "");
}

TEST_F(OpenPackageTest, AccessorsGiveEmptyTextOutsideTheTable) {
  EXPECT_STREQ(EntryFileName(Engine, 0), "");
  ASSERT_EQ(Open(BuildPackage(ThreeEntries())), 0) << Message();
  for (int32_t index : {-1, 3, 4, 65535, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
    EXPECT_STREQ(EntryFileName(Engine, index), "") << index;
    EXPECT_STREQ(EntryExtension(Engine, index), "") << index;
    EXPECT_STREQ(EntryDirectory(Engine, index), "") << index;
  }
  EXPECT_STREQ(EntryFileName(Engine, 0), "Setup.exe");
}

TEST_F(OpenPackageTest, TableStaysReadableAfterClosePackage) {
  ASSERT_EQ(Open(BuildPackage(ThreeEntries())), 0) << Message();
  EXPECT_EQ(ClosePackage(Engine), 0);
  open_ = false;
  EXPECT_STREQ(EntryDirectory(Engine, 2), "docs\\");
  EXPECT_STREQ(EntryFileName(Engine, 2), "Read.Me.txt");
  EXPECT_EQ(EntryCount(Engine), 3);
}

}  // namespace
}  // namespace qbtest

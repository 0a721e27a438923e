// The entry writer: output pieces, overwrite policies, test mode, CRC checks, folders, paths
// that would leave the target, time stamps, data descriptors, method and creation failures.
#include <stdlib.h>
#include <time.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>

#include "sfxeng/zip_format.h"
#include "tests/extract/extract_fixture.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

using WriterTest = ExtractTest;

// A stored entry goes from the input buffer to the file without passing the window: in
// pieces of what each load of the buffer holds of it. The run loads the buffer at the local
// header (offset 20 here), so the first piece is what follows the header and its name; each
// refill then brings a buffer less the look-ahead margin.
constexpr int FirstStoredPiece(int nameLength) { return InBufferSize - InMargin - 30 - nameLength; }
constexpr int LaterStoredPiece = InBufferSize - InMargin;
// Where the pieces of a stored entry of size bytes end, in order.
std::vector<int> StoredPieceEnds(int size, int nameLength) {
  std::vector<int> ends;
  for (int end = FirstStoredPiece(nameLength); size > 0; end += LaterStoredPiece) {
    ends.push_back(end < size ? end : size);
    if (end >= size) break;
  }
  return ends;
}

// The form the writer names a path in: the stored letter case, backslashes, and the name in
// UTF-8, where the fixture's names without flag bit 11 are read in code page 1252 (which
// agrees with Latin-1 for the bytes these tests use).
std::string Written(const std::string& name) {
  std::string out;
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    if (c == '/') {
      out += '\\';
    } else if (b >= 0x80) {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      out += c;
    }
  }
  return out;
}

TEST_F(WriterTest, StoredEntriesAreWrittenInInputPieces) {
  struct Case {
    int Size;
    int Writes;
  };
  const int first = FirstStoredPiece(7);
  for (Case c : {Case{100000, 4}, Case{first, 1}, Case{first + 1, 2}, Case{0, 0},
                 Case{first + LaterStoredPiece, 2}, Case{first + LaterStoredPiece + 1, 3}}) {
    SCOPED_TRACE(c.Size);
    std::string data = RandomBytes(c.Size, 7);
    Open({Stored("big.bin", data)});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_TRUE(ReadWholeFile(Out("big.bin")) == data);
    EXPECT_EQ(Engine.Stream.EntryOutCount, c.Size);
    EXPECT_EQ(Engine.Stream.Crc, Crc32(data));
    EXPECT_EQ(static_cast<int>(StoredPieceEnds(c.Size, 7).size()), c.Writes);
    if (FaultsAvailable) {
      EXPECT_EQ(FaultCallsMade(FaultWriteFile), c.Writes);
    }
  }
}

// The pieces of a 100000-byte entry, seen through a disk that fills up: the write that no
// longer fits is short, which is a write failure.
TEST_F(WriterTest, PieceSizesSeenThroughAFillingDisk) {
  if (!FaultsAvailable) GTEST_SKIP() << "faults are injected into the POSIX stand-ins only";
  struct Case {
    int64_t Budget;
    int32_t WrittenBeforeFailure;  // -1: no failure
  };
  std::vector<int> ends = StoredPieceEnds(100000, 7);
  ASSERT_EQ(ends.size(), 4u);
  for (Case c : {Case{ends[0] - 1, 0}, Case{ends[0], ends[0]}, Case{ends[1] - 1, ends[0]}, Case{ends[1], ends[1]},
                 Case{99999, ends[2]}, Case{100000, -1}}) {
    SCOPED_TRACE(c.Budget);
    std::string data = RandomBytes(100000, 8);
    Open({Stored("big.bin", data)});
    FaultSetWriteBudget(c.Budget);
    EngineStatus status = Extract();
    if (c.WrittenBeforeFailure < 0) {
      EXPECT_EQ(status, StatusOk) << Message();
      EXPECT_TRUE(ReadWholeFile(Out("big.bin")) == data);
      continue;
    }
    EXPECT_EQ(status, StatusWriteError);
    EXPECT_EQ(Message(), "Error writing to file big.bin !");
    EXPECT_EQ(Engine.Stream.EntryOutCount, c.WrittenBeforeFailure);
    EXPECT_FALSE(PathExists(Out("big.bin")));  // cut short, so its CRC fails and it goes
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
  }
}

TEST_F(WriterTest, FailedWriteEndsTheRunAndRemovesTheFile) {
  if (!FaultsAvailable) GTEST_SKIP() << "faults are injected into the POSIX stand-ins only";
  Open({Stored("docs/big.bin", RandomBytes(100000, 9)), Stored("after.txt", "after")});
  FaultSet(FaultWriteFile, 1);
  EXPECT_EQ(Extract(), StatusWriteError);
  EXPECT_EQ(Message(), "Error writing to file docs\\big.bin !");
  std::vector<int> ends = StoredPieceEnds(100000, 12);
  EXPECT_EQ(Engine.Stream.EntryOutCount, ends[0]);
  EXPECT_EQ(Engine.Run.BytesProcessed, ends[1]);  // the failed write still counts
  EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
  EXPECT_EQ(Tree(), std::vector<std::string>{"docs\\"});
}

TEST_F(WriterTest, FileThatCannotBeCreated) {
  if (!FaultsAvailable) GTEST_SKIP() << "faults are injected into the POSIX stand-ins only";
  Open({Stored("a.txt", "a"), Stored("b.txt", "b")});
  FaultSet(FaultCreateFile, 1, true);
  EXPECT_EQ(Extract(), StatusCannotCreate);
  EXPECT_EQ(Message(), "Error creating file " + Target() + "b.txt !");
  EXPECT_EQ(Tree(), std::vector<std::string>{"a.txt"});
}

// Existing files under the three policies. The first package leaves OLD.TXT stamped
// 2025-01-01 12:00:00; the second offers the same name with another stamp.
TEST_F(WriterTest, ExistingFilePolicies) {
  struct Case {
    const char* Label;
    bool Overwrite;
    bool OnlyIfNewer;
    int TimeStep;  // DOS time units (2 s) relative to the existing file
    bool Replaced;
  };
  const Case cases[] = {
      {"overwrite, same stamp", true, false, 0, true},
      {"overwrite, older entry", true, false, -1, true},
      {"keep existing", false, false, 1, false},
      {"only newer, same stamp", true, true, 0, false},
      {"only newer, older entry", true, true, -1, false},
      {"only newer, one unit newer", true, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    RemoveTree(Out("next.txt"));
    Open({Stored("old.txt", "old contents")});
    ASSERT_EQ(Extract(), StatusOk) << Message();
    FixtureEntry fresh = Stored("old.txt", "new");
    fresh.DosTime = static_cast<uint16_t>(0x6000 + c.TimeStep);
    Open({fresh, Stored("next.txt", "next")});
    RunOptions o;
    o.OverwriteExisting = c.Overwrite;
    o.OnlyIfNewer = c.OnlyIfNewer;
    EXPECT_EQ(Extract(o), StatusOk) << Message();
    EXPECT_EQ(ReadWholeFile(Out("old.txt")), c.Replaced ? "new" : "old contents");
    EXPECT_EQ(Engine.Run.EntriesSkipped, c.Replaced ? 0 : 1);
    EXPECT_EQ(Engine.Run.EntriesProcessed, 2);
    EXPECT_EQ(Engine.Run.BytesProcessed, 3 + 4);  // a kept file counts its entry's size
    EXPECT_EQ(ReadWholeFile(Out("next.txt")), "next");
  }
}

// Kept files count their entries' declared sizes, which a package may set near 2 GiB: the
// counter wraps instead of overflowing.
TEST_F(WriterTest, KeptFilesWithHugeDeclaredSizesWrapTheByteCounter) {
  Open({Stored("a.txt", "a"), Stored("b.txt", "b")});
  ASSERT_EQ(Extract(), StatusOk) << Message();
  std::vector<FixtureEntry> entries = {Stored("a.txt", "a"), Stored("b.txt", "b")};
  for (FixtureEntry& e : entries) e.LocalUncompressedSize = 0x7FFFFFFF;
  Open(entries);
  RunOptions keep;
  keep.OverwriteExisting = false;
  EXPECT_EQ(Extract(keep), StatusOk) << Message();
  EXPECT_EQ(Engine.Run.EntriesSkipped, 2);
  EXPECT_EQ(Engine.Run.BytesProcessed, static_cast<int32_t>(2u * 0x7FFFFFFFu));
}

TEST_F(WriterTest, OnlyNewerCreatesAMissingFile) {
  Open({Stored("new.txt", "n")});
  RunOptions o;
  o.OnlyIfNewer = true;
  EXPECT_EQ(Extract(o), StatusOk) << Message();
  EXPECT_EQ(ReadWholeFile(Out("new.txt")), "n");
}

TEST_F(WriterTest, TestOnlyWritesNothingYetChecksEverything) {
  FixtureEntry bad = Stored("docs/bad.txt", "bad data");
  bad.Crc = 0x12345678u;
  std::string data = RandomBytes(100000, 10);
  Open({Stored("docs/", ""), Stored("docs/good.bin", data), bad});
  RunOptions o;
  o.TestOnly = true;
  EXPECT_EQ(Extract(o), StatusOk) << Message();
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(Engine.Run.EntriesProcessed, 3);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
  EXPECT_EQ(Engine.Run.BytesProcessed, 100000 + 8);
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultWriteFile), 0);
  }
  ExtractRange(Engine, 1, 1);
  EXPECT_EQ(Engine.Stream.Crc, Crc32(data));
  EXPECT_EQ(Engine.Stream.EntryOutCount, 100000);
}

TEST_F(WriterTest, CrcMismatchRemovesTheFileAndTheRunGoesOn) {
  FixtureEntry bad = Stored("bad.txt", "bad data");
  bad.Crc = Crc32("bad data") ^ 1u;
  Open({bad, Stored("good.txt", "good")});
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Tree(), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
  EXPECT_EQ(Engine.Run.EntriesProcessed, 2);
  EXPECT_EQ(Engine.Run.BytesProcessed, 8 + 4);
}

TEST_F(WriterTest, ZeroByteEntryHasCrcZero) {
  Open({Stored("empty.txt", "")});
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Engine.Stream.Crc, 0u);
  EXPECT_TRUE(PathExists(Out("empty.txt")));
  EXPECT_EQ(ReadWholeFile(Out("empty.txt")), "");
}

TEST_F(WriterTest, FoldersAndFlatNames) {
  std::vector<FixtureEntry> entries = {Stored("docs/", ""), Stored("docs/ReadMe.txt", "read me"),
                                       Stored("deep/er/file.txt", "no folder entry before it"),
                                       Stored("empty/sub/", "")};
  Open(entries);
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Tree(), (std::vector<std::string>{"deep\\", "deep\\er\\", "deep\\er\\file.txt", "docs\\",
                                              "docs\\ReadMe.txt", "empty\\", "empty\\sub\\"}));
  EXPECT_EQ(Engine.Run.EntriesProcessed, 4);
  EXPECT_EQ(Engine.Run.BytesProcessed, 7 + 25);  // folder entries count as processed only
}

TEST_F(WriterTest, FlatNamesPutEveryFileIntoTheTarget) {
  Open({Stored("docs/", ""), Stored("docs/ReadMe.txt", "read me"), Stored("a/b/c.txt", "c")});
  RunOptions o;
  o.UseFolderNames = false;
  EXPECT_EQ(Extract(o), StatusOk) << Message();
  EXPECT_EQ(Tree(), (std::vector<std::string>{"ReadMe.txt", "c.txt"}));
}

// An entry the engine cannot decode ends the run before anything is made for it: no empty
// file, no folder, also where an existing file of that name would have been kept.
TEST_F(WriterTest, UnsupportedMethodMakesNothing) {
  FixtureEntry old = Stored("docs/old.txt", "shrunk");
  old.Method = 6;
  Open({old, Stored("later.txt", "later")});
  for (bool testOnly : {false, true}) {
    RunOptions o;
    o.TestOnly = testOnly;
    EXPECT_EQ(Extract(o), StatusUnsupportedMethod);
    EXPECT_EQ(Message(), "docs\\old.txt is compressed with not supported old method!");
    EXPECT_TRUE(Tree().empty());
  }
  ASSERT_TRUE(CreateDirectoryA(Out("docs").c_str(), nullptr));
  ASSERT_TRUE(WriteWholeFile(Out("docs\\old.txt"), "mine"));
  RunOptions keep;
  keep.OverwriteExisting = false;
  EXPECT_EQ(Extract(keep), StatusUnsupportedMethod);
  EXPECT_EQ(ReadWholeFile(Out("docs\\old.txt")), "mine");
}

// A directory entry has nothing to verify; one that carries data is not a directory the
// package can vouch for. It is skipped as damaged, with its reason, and the entries after it
// go on. The empty stream that some writers deflate for a directory is no data.
TEST_F(WriterTest, DirectoryEntryWithDataIsSkippedAsDamaged) {
  struct Case {
    const char* Label;
    uint16_t Method;
    std::string Data;
    bool Damaged;
  };
  const Case cases[] = {
      {"stored data", 0, "payload", true},
      {"deflated data", 8, std::string(5000, 'p'), true},
      {"an empty deflated stream", 8, "", false},
      {"nothing", 0, "", false},
  };
  for (const Case& c : cases) {
    for (bool testOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Label << (testOnly ? ", test" : ", extract"));
      FixtureEntry folder = Stored("docs/", c.Data);
      folder.Method = c.Method;
      Open({folder, Stored("docs/a.txt", "a")});
      RunOptions o;
      o.TestOnly = testOnly;
      EXPECT_EQ(Extract(o), StatusOk) << Message();
      EXPECT_EQ(Engine.Run.EntriesProcessed, 2);
      EXPECT_EQ(Engine.Run.EntriesSkipped, c.Damaged ? 1 : 0);
      EXPECT_EQ(Engine.Run.EntriesDamaged, c.Damaged ? 1 : 0);
      ExtractRange(Engine, 0, 0);
      EXPECT_EQ(Engine.Run.SkipReason, c.Damaged ? SkipDirectoryData : SkipNone);
      if (testOnly) {
        EXPECT_TRUE(Tree().empty());
      } else {
        // The file's folder is made for the file either way.
        EXPECT_EQ(Tree(), (std::vector<std::string>{"docs\\", "docs\\a.txt"}));
      }
      RemoveTree(Out("docs"));
    }
  }
}

// Names that would lead out of the target create nothing anywhere and end the run.
TEST_F(WriterTest, NamesThatLeaveTheTarget) {
  struct Case {
    const char* Name;
    const char* RelPath;  // as the message names it
  };
  const Case cases[] = {
      {"../x", "..\\x"},         {"..\\x", "..\\x"},     {"a/../../x", "a\\..\\..\\x"},
      {"docs/../x", "docs\\..\\x"}, {"C:\\x", "C:\\x"},   {"C:/x", "C:\\x"},
      {"c:x", "c:x"},            {"\\x", "\\x"},         {"/x", "\\x"},
      {"/tmp/x", "\\tmp\\x"},    {"../", "..\\"},        {"a/b/../../../", "a\\b\\..\\..\\..\\"},
      {"x:stream", "x:stream"},
  };
  TempDir base;
  std::string target = base / "T\\";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  for (const Case& c : cases) {
    Open({Stored(c.Name, "payload"), Stored("after.txt", "after")});
    // A test says what an extraction would do: the same refusal, without a file.
    for (bool testOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Name << (testOnly ? ", test" : ", extract"));
      RunOptions o;
      o.TestOnly = testOnly;
      EXPECT_EQ(ExtractTo(target, o), StatusCannotCreate);
      EXPECT_EQ(Message(), "Error creating file " + target + Written(c.RelPath) + " !");
      EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
      EXPECT_EQ(ListTree(base.Path()), std::vector<std::string>{"T\\"});
    }
  }
}


// Windows takes these names for devices in any folder, with any extension, and strips a
// component's final dots and blanks, so that two names meet on one file. They are refused on
// every system, so that a test or an extraction on the host says what the launcher does.
TEST_F(WriterTest, DeviceNamesAndTrailingDotsOrBlanksAreRefused) {
  const char* refused[] = {
      "CON", "con", "Con.txt", "prn.log.gz", "AUX", "nul", "nul .txt", "com1", "COM9.bin", "lpt1",
      "Lpt9.txt", "conin$", "CONOUT$.x", "docs/con/readme.txt", "docs/aux.h", "a/LPT3", "CON/",
      "Com\xB9", "lpt\xB2.txt", "name.", "name ", "name. .", "dir./x.txt", "dir /x.txt", "a/b./",
      ".", "./x.txt", "x/./y.txt", "...",
  };
  for (const char* name : refused) {
    Open({Stored(name, "payload"), Stored("after.txt", "after")});
    for (bool testOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << "\"" << name << "\"" << (testOnly ? ", test" : ", extract"));
      RunOptions o;
      o.TestOnly = testOnly;
      EXPECT_EQ(Extract(o), StatusCannotCreate);
      EXPECT_EQ(Message(), "Error creating file " + Target() + Written(name) + " !");
      EXPECT_TRUE(Tree().empty());
    }
  }
  const char* accepted[] = {"CONSOLE.TXT", "COM10", "LPT", "COMA.TXT", "NULL", "AUXI.TXT", "XCON", "CON-FIG",
                            ".PROFILE", "A.B.C", "X..Y", "DOCS\\PRN1.TXT", "COM1X"};
  for (const char* name : accepted) {
    SCOPED_TRACE(name);
    Open({Stored(name, "payload")});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(ReadWholeFile(Out(name)), "payload");
    RemoveTree(Out(name));
  }
}

TEST_F(WriterTest, FlatNamesDropTheWayOut) {
  Open({Stored("../../x.txt", "x")});
  RunOptions o;
  o.UseFolderNames = false;
  EXPECT_EQ(Extract(o), StatusOk) << Message();
  EXPECT_EQ(Tree(), std::vector<std::string>{"x.txt"});
}

#ifndef _WIN32
// A link already in the target (a folder link on the way, a file link or one that leads
// nowhere in the file's place) is never written through, under any overwrite policy: the
// entry is skipped, nothing outside changes, and the run goes on with the next entry.
TEST_F(WriterTest, LinksInTheTargetAreNeverWrittenThrough) {
  struct Case {
    const char* Label;
    const char* Entry;  // upper case: spelt as the file on disk
  };
  const Case cases[] = {
      {"file below a folder link", "SUB/EVIL.TXT"},
      {"folder made below a folder link", "SUB/DEEP/EVIL.TXT"},
      {"folder entry below a folder link", "SUB/NEW/"},
      {"file link in the file's place", "X.TXT"},
      {"dangling link in the file's place", "GONE.TXT"},
  };
  struct Policy {
    const char* Label;
    bool Overwrite;
    bool OnlyIfNewer;
  };
  const Policy policies[] = {{"overwrite", true, false}, {"keep existing", false, false}, {"only newer", true, true}};
  TempDir outside;
  auto link = [](const std::string& target, const std::string& at) {
    std::string native = at;
    std::replace(native.begin(), native.end(), '\\', '/');
    std::string to = target;
    std::replace(to.begin(), to.end(), '\\', '/');
    return symlink(to.c_str(), native.c_str()) == 0;
  };
  for (const Case& c : cases) {
    for (const Policy& p : policies) {
      SCOPED_TRACE(testing::Message() << c.Label << ", " << p.Label);
      RemoveTree(Out("SUB"));
      RemoveTree(Out("X.TXT"));
      RemoveTree(Out("GONE.TXT"));
      RemoveTree(Out("NEXT.TXT"));
      RemoveTree(outside / "VICTIM.TXT");
      ASSERT_TRUE(WriteWholeFile(outside / "VICTIM.TXT", "victim"));
      ASSERT_TRUE(link(outside.Path(), Out("SUB")));
      ASSERT_TRUE(link(outside / "VICTIM.TXT", Out("X.TXT")));
      ASSERT_TRUE(link(outside / "NOWHERE.TXT", Out("GONE.TXT")));
      FixtureEntry entry = Stored(c.Entry, std::string(c.Entry).back() == '/' ? "" : "evil");
      entry.DosDate = 0x7FFF;  // newer than anything there, so that only-newer would replace it
      Open({Stored("NEXT.TXT", "next"), entry});
      RunOptions o;
      o.OverwriteExisting = p.Overwrite;
      o.OnlyIfNewer = p.OnlyIfNewer;
      EXPECT_EQ(Extract(o), StatusOk) << Message();
      EXPECT_EQ(Engine.Run.SkipReason, SkipThroughLink);
      EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
      EXPECT_EQ(Engine.Run.EntriesDamaged, 0);
      EXPECT_EQ(ListTree(outside.Path()), std::vector<std::string>{"VICTIM.TXT"});
      EXPECT_EQ(ReadWholeFile(outside / "VICTIM.TXT"), "victim");
      EXPECT_EQ(ReadWholeFile(Out("NEXT.TXT")), "next");
    }
  }
}
#endif

// A path that does not fit the engine's text is refused, never cut and used.
TEST_F(WriterTest, OverlongPathsAreRefused) {
  TempDir base;
  std::string nearlyFull = base.Path() + std::string(TextCapacity - 8 - base.Path().size(), 'd') + "\\";
  Open({Stored("longname.txt", "x")});
  EXPECT_EQ(ExtractTo(nearlyFull), StatusCannotCreate);
  EXPECT_EQ(Message().rfind("Error creating file ", 0), 0u);
  // A target longer than the text itself is cut on storing; even the target folder of a
  // folder entry without folder names is then refused.
  std::string tooLong = base.Path() + std::string(TextCapacity + 100, 'e') + "\\";
  Open({Stored("docs/", "")});
  RunOptions flat;
  flat.UseFolderNames = false;
  EXPECT_EQ(ExtractTo(tooLong, flat), StatusCannotCreate);
  EXPECT_TRUE(ListTree(base.Path()).empty());
}

TEST_F(WriterTest, ReadOnlyExistingFileCannotBeReplaced) {
  std::string path = Out("locked.txt");
  ASSERT_TRUE(WriteWholeFile(path, "locked"));
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine keeps the attribute as Unix permissions, which a root user writes through.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    GTEST_SKIP() << "read-only files are writable here (wine run by root)";
  }
  Open({Stored("locked.txt", "new")});
  EXPECT_EQ(Extract(), StatusCannotCreate);
  EXPECT_EQ(Message(), "Error creating file " + Target() + "locked.txt !");
  EXPECT_EQ(ReadWholeFile(path), "locked");
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WriterTest, DataDescriptorsWithAndWithoutSignature) {
  struct Case {
    uint16_t Method;
    bool Signature;
    bool WrongCrc;
  };
  const Case cases[] = {{0, true, false}, {0, false, false}, {8, true, false},
                        {8, false, false}, {0, true, true},   {0, false, true}};
  for (Case c : cases) {
    SCOPED_TRACE(testing::Message() << "method " << c.Method << " signature " << c.Signature
                                    << " wrong crc " << c.WrongCrc);
    std::string data = RandomBytes(70000, 11) + std::string(30000, 'z');
    FixtureEntry e = Stored("dd.bin", data);
    e.Method = c.Method;
    e.DataDescriptor = true;
    e.DescriptorSignature = c.Signature;
    // Both decoders stop at the local header's size, so the writer must put it there too.
    e.LocalUncompressedSize = static_cast<int32_t>(data.size());
    if (c.WrongCrc) e.Crc = Crc32(data) ^ 0x80u;
    Open({e, Stored("next.txt", "next")});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, c.WrongCrc ? 1 : 0);
    EXPECT_EQ(PathExists(Out("dd.bin")), !c.WrongCrc);
    if (!c.WrongCrc) {
      EXPECT_TRUE(ReadWholeFile(Out("dd.bin")) == data);
    }
    EXPECT_EQ(ReadWholeFile(Out("next.txt")), "next");
    RemoveTree(Out("dd.bin"));
  }
}

// FILETIME of a UTC calendar time: 100 ns units since 1601-01-01.
uint64_t FileTimeOfUtc(int64_t unixSeconds) {
  return static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
}
constexpr int64_t Unix20250101 = 1735689600;  // 2025-01-01 00:00:00 UTC

// The entry is stamped 2025-01-01 12:00:00; the file's last-write time is that moment read
// as local time. The zone comes from QB_EXPECT_UTC_OFFSET_HOURS when a test run sets TZ
// for the process, else from the C library's own conversion.
TEST_F(WriterTest, LastWriteTimeIsTheEntryTimeInLocalTime) {
  Open({Stored("stamp.txt", "t")});
  ASSERT_EQ(Extract(), StatusOk) << Message();
  uint64_t expected;
  if (const char* hours = getenv("QB_EXPECT_UTC_OFFSET_HOURS")) {
    expected = FileTimeOfUtc(Unix20250101 + 12 * 3600 - atoi(hours) * 3600);
  } else {
    struct tm local = {};
    local.tm_year = 125;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    expected = FileTimeOfUtc(static_cast<int64_t>(mktime(&local)));
  }
  EXPECT_EQ(LastWriteTime(Out("stamp.txt")), expected);
}

// A DOS date that cannot be converted (month 0, day 0) leaves the file with the time it was
// made, not with whatever a failed conversion leaves in its result.
TEST_F(WriterTest, AnUnconvertibleDateKeepsTheTimeOfCreation) {
  FILETIME probe;
  if (DosDateTimeToFileTime(0, 0, &probe)) GTEST_SKIP() << "this platform converts DOS date 0";
  FixtureEntry e = Stored("undated.txt", "u");
  e.DosDate = 0;
  e.DosTime = 0;
  Open({e});
  uint64_t before = FileTimeOfUtc(static_cast<int64_t>(time(nullptr)) - 5);
  ASSERT_EQ(Extract(), StatusOk) << Message();
  uint64_t after = FileTimeOfUtc(static_cast<int64_t>(time(nullptr)) + 5);
  uint64_t stamped = LastWriteTime(Out("undated.txt"));
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

TEST_F(WriterTest, LastWriteTimeInTwoTimeZones) {
  const char* saved = getenv("TZ");
  std::string savedZone = saved != nullptr ? saved : "";
  struct Case {
    const char* Zone;
    int OffsetHours;
  };
  for (Case c : {Case{"UTC0", 0}, Case{"JST-9", 9}, Case{"EST5", -5}}) {
    SCOPED_TRACE(c.Zone);
    if (!SetTimeZone(c.Zone)) GTEST_SKIP() << "the time zone is the system's here";
    Open({Stored("stamp.txt", "t")});
    ASSERT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(LastWriteTime(Out("stamp.txt")), FileTimeOfUtc(Unix20250101 + (12 - c.OffsetHours) * 3600));
  }
#ifndef _WIN32
  if (saved != nullptr)
    SetTimeZone(savedZone.c_str());
  else {
    unsetenv("TZ");
    tzset();
  }
#endif
}

}  // namespace
}  // namespace qbtest

namespace qbtest {
namespace {

FixtureEntry Utf8Entry(const std::string& name, const std::string& data) {
  FixtureEntry e = Stored(name, data);
  e.Flags = 0x0800;
  return e;
}

// Windows refuses these characters in any file or folder name, so the launcher could never
// create the entry; a test and an extraction refuse it alike, on every system.
TEST_F(WriterTest, CharactersWindowsRefusesInNamesAreRefused) {
  const char* refused[] = {"q?.txt", "a*b.txt", "a\"b.txt", "a<b.txt", "a>b.txt", "a|b.txt", "tab\there.txt",
                           "bell\x07.txt", "docs/un\x1Fit/x.txt", "dir?/x.txt", "stream:name.txt"};
  for (const char* name : refused) {
    Open({Stored("first.txt", "first"), Stored(name, "payload"), Stored("after.txt", "after")});
    for (bool testOnly : {false, true}) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(name)) << (testOnly ? ", test" : ", extract"));
      RunOptions o;
      o.TestOnly = testOnly;
      EXPECT_EQ(Extract(o), StatusCannotCreate);
      EXPECT_EQ(Message(), "Error creating file " + Target() + Written(name) + " !");
      EXPECT_EQ(Tree(), testOnly ? std::vector<std::string>{} : std::vector<std::string>{"first.txt"});
      RemoveTree(Out("first.txt"));
    }
  }
}

// Names in every script come out byte for byte as stored, in their own letter case, whether
// the package marks them as UTF-8 or they come from the code page or a Unicode Path field.
TEST_F(WriterTest, NamesAreWrittenAsStored) {
  const std::string greek = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1";
  FixtureEntry fromField = Stored("Men\x81.txt", "field");
  std::string utf8 = "Men\xC3\xBC.txt";
  std::string field = std::string("\x75\x70", 2) + static_cast<char>(5 + utf8.size()) + '\0' + '\1';
  AppendLe32(field, Crc32(fromField.Name));
  fromField.CentralExtra = field + utf8;
  Open({Utf8Entry("My Data/Caf\xC3\xA9 Men\xC3\xBC.txt", "cafe"),
        Utf8Entry("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82/" + greek + "/\xE6\x97\xA5\xE6\x9C\xAC.TXT", "deep"),
        Utf8Entry("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80.Dat", "emoji"), Utf8Entry("e\xCC\x81t\xC3\xA9.txt", "combining"),
        Stored("Gr\xF6\xDF" "e.txt", "code page"), fromField});
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Tree(), (std::vector<std::string>{
                        "Gr\xC3\xB6\xC3\x9F" "e.txt",
                        "Men\xC3\xBC.txt",
                        "My Data\\",
                        "My Data\\Caf\xC3\xA9 Men\xC3\xBC.txt",
                        "e\xCC\x81t\xC3\xA9.txt",
                        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\",
                        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\" + greek + "\\",
                        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\\" + greek + "\\\xE6\x97\xA5\xE6\x9C\xAC.TXT",
                        "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80.Dat",
                    }));
  EXPECT_EQ(ReadWholeFile(Out("My Data\\Caf\xC3\xA9 Men\xC3\xBC.txt")), "cafe");
  EXPECT_EQ(ReadWholeFile(Out("\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80.Dat")), "emoji");
  EXPECT_EQ(ReadWholeFile(Out("Men\xC3\xBC.txt")), "field");
}

}  // namespace
}  // namespace qbtest

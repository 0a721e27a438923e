// The extraction run: entry order, local-header parsing and its damage cases, the securing
// rule, the statistics, reset between runs, read and progress failures, encrypted entries.
#include <stdexcept>

#include "sfxeng/zip_format.h"
#include "tests/extract/extract_fixture.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

const char LocalDamaged[] = "The structure of local file header is damaged!";

using RunTest = ExtractTest;

TEST_F(RunTest, EmptyPackageReadsNothingAndCountsNothing) {
  Open({});
  EXPECT_EQ(Extract(), StatusOk);
  EXPECT_EQ(Engine.Run.EntriesProcessed, 0);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
  EXPECT_EQ(Engine.Run.BytesProcessed, 0);
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultReadFile), 0);
  }
  EXPECT_TRUE(Tree().empty());
}

// The opening's one read of the package's tail holds a package this small whole: the run
// takes the entries from there and reads nothing more. One just too large for the input
// buffer from the first entry on is read once by the run, its entries one after another
// from that one load.
TEST_F(RunTest, SmallEntriesOneAfterAnotherComeFromOneRead) {
  for (size_t third : {size_t{3000}, size_t{InBufferSize}}) {
    SCOPED_TRACE(third);
    Open({Stored("a.txt", "alpha"), Stored("b.txt", "beta"), Stored("c.txt", std::string(third, 'c'))});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    if (FaultsAvailable) {
      EXPECT_EQ(FaultCallsMade(FaultReadFile), third < 10000 ? 0 : 2) << "the load, then the rest of c.txt";
    }
    EXPECT_TRUE(ReadWholeFile(Out("c.txt")) == std::string(third, 'c'));
  }
  Open({Stored("a.txt", "alpha"), Stored("b.txt", "beta"), Stored("c.txt", std::string(3000, 'c'))});
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(ReadWholeFile(Out("a.txt")), "alpha");
  EXPECT_EQ(ReadWholeFile(Out("b.txt")), "beta");
  EXPECT_EQ(ReadWholeFile(Out("c.txt")), std::string(3000, 'c'));
  EXPECT_EQ(Engine.Run.EntriesProcessed, 3);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
  EXPECT_EQ(Engine.Run.BytesProcessed, 5 + 4 + 3000);
}

// The tail that the opening read serves the first load only: the first entry's data comes
// from there, and a later load, even one inside the tail, is read from the file, since the
// decoder has written the window since. Here entry 0's data lies behind entry 1's.
TEST_F(RunTest, OnlyTheFirstLoadComesFromTheTail) {
  FixtureOptions behind;
  behind.DataOrder = {1, 0};
  std::string first = RandomBytes(3000, 11) + std::string(3000, 'x');
  std::string second = std::string(2000, 'y') + RandomBytes(2000, 12);
  Open({MakeEntry("first.bin", first, 8), MakeEntry("second.bin", second, 8)}, behind);
  EXPECT_EQ(Extract(), StatusOk) << Message();
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultReadFile), 1) << "the load at the second entry, which lies in front";
  }
  EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
  EXPECT_TRUE(ReadWholeFile(Out("first.bin")) == first);
  EXPECT_TRUE(ReadWholeFile(Out("second.bin")) == second);
}

// A header that ends exactly at InBase + InLimit is taken from the buffer (the load that
// follows is for its name); one byte further and the load happens at the header itself.
TEST_F(RunTest, HeaderAtTheBufferLimit) {
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // Header of entry 0 (30 bytes + 5 name bytes) at offset 20, loaded at 20: the limit is
    // 20 + 32768 - 16. Entry 1's header starts at 20 + 35 + size0.
    int size0 = (InBufferSize - InMargin) - 30 - 35 + extra;
    BuiltPackage built = Open({Stored("a.bin", RandomBytes(size0, 1)), Stored("b.bin", RandomBytes(2000, 2))});
    ASSERT_EQ(built.LocalHeaderOffsets[1], 20u + 35u + static_cast<uint32_t>(size0));
    EXPECT_EQ(Extract(), StatusOk) << Message();
    int32_t header1 = static_cast<int32_t>(built.LocalHeaderOffsets[1]);
    EXPECT_EQ(Engine.Stream.InBase, extra == 0 ? header1 + 30 : header1);
    EXPECT_TRUE(ReadWholeFile(Out("b.bin")) == RandomBytes(2000, 2));
  }
}

TEST_F(RunTest, DamagedThirdHeaderEndsTheRun) {
  std::vector<FixtureEntry> entries = {Stored("1.txt", "one"), Stored("2.txt", "two"),
                                       Stored("3.txt", "three"), Stored("4.txt", "four")};
  entries[2].LocalSignature = 0x04034B51u;
  Open(entries);
  EXPECT_EQ(Extract(), StatusDamaged);
  EXPECT_EQ(Message(), LocalDamaged);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"1.txt", "2.txt"}));
  EXPECT_EQ(Engine.Run.EntriesProcessed, 2);
}

// Headers that no load can supply in full are damaged; nothing is read past the filled part.
// The directory's check of the regions refuses offsets outside the package before a run, so
// those offsets are put into the table after the package is open: the run's own securing
// must hold without that check.
TEST_F(RunTest, HeadersThatALoadCannotSupply) {
  struct Case {
    const char* Label;
    int Kind;
  };
  const Case cases[] = {
      {"offset at the end of the package", 0},
      {"offset past the end", 1},
      {"header cut by the end of the package", 2},
      {"name of 512 bytes", 3},
      {"extra field longer than a load", 4},
      {"negative offset", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FixtureEntry e = Stored("x.txt", "data");
    if (c.Kind == 3) {
      // The directory's own limit is 511 bytes, so only the local header can carry more.
      e.LocalName = std::string(512, 'n');
    }
    if (c.Kind == 4) e.LocalExtra = std::string(40000, 'e');
    BuiltPackage built = BuildPackage({e});
    OpenBytes(built.Bytes);
    uint32_t size = static_cast<uint32_t>(built.Bytes.size());
    TZFItem& item = Engine.Package.EntryTable.Items[0];
    if (c.Kind == 0) item.LocalHeaderOffset = static_cast<int32_t>(size);
    if (c.Kind == 1) item.LocalHeaderOffset = static_cast<int32_t>(size + 100000);
    if (c.Kind == 2) item.LocalHeaderOffset = static_cast<int32_t>(size - 10);
    if (c.Kind == 5) item.LocalHeaderOffset = static_cast<int32_t>(0xFFFFFF00u);
    if (c.Kind != 3 && c.Kind != 4) item.LocalLimit = INT32_MAX;
    EXPECT_EQ(Extract(), StatusDamaged);
    EXPECT_EQ(Message(), LocalDamaged);
    EXPECT_TRUE(Tree().empty());
  }
}

// The name that list, the launcher and the clean-up know is the central directory's; a local
// header that names anything else, by one byte, is damaged, and nothing of it is written.
TEST_F(RunTest, LocalNameMustBeTheDirectoryName) {
  struct Case {
    const char* Label;
    std::string Central;
    std::string Local;
  };
  const Case cases[] = {
      {"another name", "README.TXT", "PAYLOAD.EXE"},
      {"another letter case", "docs/ReadMe.txt", "docs/README.TXT"},
      {"another separator", "docs/a.txt", "docs\\a.txt"},
      {"one byte longer", "a.txt", "a.txt2"},
      {"one byte shorter", "a.txt", "a.tx"},
      {"cut by a NUL", "a.txt", std::string("a.txt\0.exe", 9)},
      {"a NUL in both", std::string("run\0me.exe", 10), std::string("run\0me.exe", 10)},
      {"empty", "a.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FixtureEntry e = Stored(c.Central, "payload");
    e.LocalName = c.Local;
    // A shorter local name leaves its bytes to the extra field, so that the entries' regions
    // stay as the directory describes them and only the name differs.
    if (c.Local.size() < c.Central.size()) e.LocalExtra = std::string(c.Central.size() - c.Local.size(), 'x');
    Open({Stored("first.txt", "first"), e, Stored("after.txt", "after")});
    for (bool testOnly : {false, true}) {
      RunOptions o;
      o.TestOnly = testOnly;
      EXPECT_EQ(Extract(o), StatusDamaged);
      EXPECT_EQ(Message(), LocalDamaged);
      EXPECT_EQ(Engine.Run.EntriesProcessed, 1);
      EXPECT_EQ(Tree(), std::vector<std::string>{"first.txt"});
    }
    RemoveTree(Out("first.txt"));
  }
}

// The room an entry's header, name and extra field take must leave its data before the next
// entry's header: a local extra field that claims more is damage the directory cannot show.
TEST_F(RunTest, LocalHeaderThatReachesIntoTheNextEntry) {
  for (int more : {0, 1, 1000}) {
    SCOPED_TRACE(more);
    FixtureEntry first = Stored("a.txt", "alpha");
    first.LocalExtra = std::string(8, 'e');
    BuiltPackage built = BuildPackage({first, Stored("b.txt", "beta")});
    size_t extraField = built.LocalHeaderOffsets[0] + 28;
    StoreLe16At(built.Bytes, extraField, static_cast<uint16_t>(8 + more));
    OpenBytes(built.Bytes);
    if (more == 0) {
      EXPECT_EQ(Extract(), StatusOk) << Message();
      EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
      RemoveTree(Out("a.txt"));
      RemoveTree(Out("b.txt"));
      continue;
    }
    EXPECT_EQ(Extract(), StatusDamaged);
    EXPECT_EQ(Message(), LocalDamaged);
    EXPECT_TRUE(Tree().empty());
  }
}

// An entry's data ends where its room does, whatever the stream or the local header's sizes
// say: a stored entry whose local header claims the bytes of the entry behind it, or a
// deflated one whose stream runs on into them, comes out short and fails its check, and the
// entry behind it is not harmed.
TEST_F(RunTest, DataIsReadOnlyFromTheEntrysOwnRoom) {
  std::string tail = RandomBytes(100000, 21);
  for (int method : {0, 8}) {
    SCOPED_TRACE(method);
    FixtureEntry claim = Stored("a.bin", "short");
    FixtureEntry behind = Stored("b.bin", tail);
    // The local header of A claims A's bytes and all of B's entry, whose bytes continue A's
    // stored data or, for a deflated A, a stored block that is never closed.
    if (method == 8) {
      claim.Method = 8;
      std::string stored("\x00", 1);  // BFINAL 0, BTYPE 0, then the block's LEN and NLEN
      uint16_t len = 0xFFFF;
      AppendLe16(stored, len);
      AppendLe16(stored, static_cast<uint16_t>(~len));
      claim.Compressed = stored + "short";
    }
    BuiltPackage built = BuildPackage({claim, behind});
    uint32_t claimed = 5 + 30 + 5 + static_cast<uint32_t>(tail.size());
    StoreLe32At(built.Bytes, built.LocalHeaderOffsets[0] + 22, claimed);
    OpenBytes(built.Bytes);
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Tree(), std::vector<std::string>{"b.bin"});
    EXPECT_TRUE(ReadWholeFile(Out("b.bin")) == tail);
    ExtractRange(Engine, 0, 0);
    // A's copy stops 16 bytes at most into B's header: the decoder's look-ahead.
    EXPECT_LE(Engine.Stream.EntryOutCount, 5 + 16 + 5);
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
    RemoveTree(Out("b.bin"));
  }
}

TEST_F(RunTest, NameOf511BytesIsAccepted) {
  FixtureEntry e = Stored(std::string(511, 'n'), "data");
  Open({e});
  RunOptions test;
  test.TestOnly = true;
  EXPECT_EQ(Extract(test), StatusOk) << Message();
  EXPECT_EQ(Engine.Writer.EntryNamePart.Length, 511);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
}

TEST_F(RunTest, SecondRunAfterAFailedOneStartsClean) {
  std::vector<FixtureEntry> entries = {Stored("1.txt", "one"), Stored("2.txt", "two")};
  entries[1].LocalSignature = 0;
  Open(entries);
  ExtractRange(Engine, 0, 1);
  ASSERT_EQ(Engine.Report.Status, StatusDamaged);
  // The stored run arguments stay; a fresh range has no trace of the failure.
  StoreRunArguments(Engine, Target().c_str(), "", true, false, true, true, nullptr);
  ExtractRange(Engine, 0, 0);
  EXPECT_EQ(Engine.Report.Status, StatusOk);
  EXPECT_EQ(Message(), "");
  EXPECT_EQ(Engine.Run.EntriesProcessed, 1);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
  EXPECT_EQ(Engine.Run.BytesProcessed, 3);
  ExtractRange(Engine, 1, 0);  // an empty range: reset and nothing else
  EXPECT_EQ(Engine.Run.EntriesProcessed, 0);
  EXPECT_EQ(Engine.Run.BytesProcessed, 0);
}

TEST_F(RunTest, EncryptedEntryWithoutPasswordIsSkippedAndCounted) {
  FixtureEntry secret = Stored("secret.txt", "hidden words");
  secret.Password = "pw";
  Open({secret, Stored("open.txt", "plain")});
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Tree(), std::vector<std::string>{"open.txt"});
  EXPECT_EQ(Engine.Run.EntriesProcessed, 2);
  EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
  EXPECT_EQ(Engine.Run.BytesProcessed, 12 + 5);
}

// Sizes in a damaged package may be anything: a compressed size below the encryption
// header's length or near 2 GiB, uncompressed sizes whose sum passes 2 GiB. The counters
// wrap; nothing overflows.
TEST_F(RunTest, HugeDeclaredSizesOfSkippedEntriesWrapTheCounters) {
  FixtureEntry first = Stored("a.txt", "a");
  first.Password = "pw";
  first.LocalUncompressedSize = 0x7FFFFFFF;
  FixtureEntry second = first;
  second.Name = "b.txt";
  BuiltPackage built = BuildPackage({first, second});
  StoreLe32At(built.Bytes, built.LocalHeaderOffsets[0] + 18, 0x80000000u);
  StoreLe32At(built.Bytes, built.LocalHeaderOffsets[1] + 18, 0x80000005u);
  OpenBytes(built.Bytes);
  EXPECT_EQ(Extract(), StatusOk) << Message();
  EXPECT_EQ(Engine.Cipher.EncryptedRemaining, static_cast<int32_t>(0x80000005u - 12u));
  EXPECT_EQ(Engine.Run.EntriesSkipped, 2);
  EXPECT_EQ(Engine.Run.BytesProcessed, static_cast<int32_t>(2u * 0x7FFFFFFFu));
  EXPECT_TRUE(Tree().empty());
}

// A DEFLATE block of the reserved type is bad data like any other: it fails its own entry
// (damaged, no file left), and the entries behind it are still extracted or tested.
TEST_F(RunTest, ReservedBlockTypeFailsOnlyItsEntry) {
  for (bool testOnly : {false, true}) {
    SCOPED_TRACE(testOnly);
    FixtureEntry reserved = MakeEntry("block.bin", "never decoded", 8);
    reserved.Compressed = std::string("\x07\0\0\0", 4);  // BFINAL 1, BTYPE 3
    Open({Stored("first.txt", "first"), reserved, Stored("last.txt", "last")});
    RunOptions o;
    o.TestOnly = testOnly;
    EXPECT_EQ(Extract(o), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesProcessed, 3);
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
    EXPECT_EQ(Engine.Run.EntriesDamaged, 1);
    if (!testOnly) {
      EXPECT_EQ(Tree(), (std::vector<std::string>{"first.txt", "last.txt"}));
    }
  }
}

// An encrypted entry's data begins with its 12-byte encryption header: a compressed size
// below that is a damaged header, refused before any byte is decrypted. Decrypting "the
// rest" would run on into the next entry's header and damage it in the buffer.
TEST_F(RunTest, EncryptedEntrySmallerThanItsEncryptionHeaderIsDamaged) {
  for (const char* password : {"pw", ""}) {
    SCOPED_TRACE(password);
    FixtureEntry secret = Stored("secret.txt", "hidden words");
    secret.Password = "pw";
    secret.LocalCompressedSize = 5;
    Open({Stored("first.txt", "first"), secret, Stored("after.txt", "after")});
    RunOptions o;
    o.Password = password;
    EXPECT_EQ(Extract(o), StatusDamaged);
    EXPECT_EQ(Message(), LocalDamaged);
    EXPECT_EQ(Engine.Run.EntriesProcessed, 1);
    EXPECT_EQ(Tree(), std::vector<std::string>{"first.txt"});
  }
}

TEST_F(RunTest, EncryptedEntryLeavesInPosBehindItsEncryptionHeader) {
  FixtureEntry secret = Stored("s.txt", "x");
  secret.Password = "pw";
  secret.LocalExtra = "extra";
  BuiltPackage built = Open({secret});
  RunOptions test;
  test.TestOnly = true;
  test.Password = "wrong password";
  Extract(test);
  int32_t dataStart = static_cast<int32_t>(built.LocalHeaderOffsets[0]) + 30 + 5 + 5 + 12;
  EXPECT_EQ(Engine.Run.ParsePos, dataStart);
}

TEST_F(RunTest, ReadFailures) {
  if (!FaultsAvailable) GTEST_SKIP() << "faults are injected into the POSIX stand-ins only";
  for (int readsBeforeFailure : {0, 1}) {
    SCOPED_TRACE(readsBeforeFailure);
    // The first read is the load at the header; the second a refill inside the data.
    Open({Stored("big.bin", RandomBytes(100000, 3)), Stored("after.txt", "after")});
    FaultSet(FaultReadFile, readsBeforeFailure);
    EXPECT_EQ(Extract(), StatusReadError);
    EXPECT_EQ(Message(), "Error reading from file " + PackagePath() + " !");
    // A file cut short by the failure fails its CRC and is removed.
    EXPECT_TRUE(Tree().empty());
    EXPECT_EQ(Engine.Run.EntriesSkipped, readsBeforeFailure == 0 ? 0 : 1);
  }
}

bool FailingProgress(void*, const EngineState&) { throw std::runtime_error("progress failed"); }

TEST_F(RunTest, FailingProgressProcedureBecomesStatus22) {
  Open({Stored("big.bin", RandomBytes(100000, 4))});
  StoreRunArguments(Engine, Target().c_str(), "", true, false, true, false, FailingProgress);
  ExtractRange(Engine, 0, -1);
  // The procedure is due once more than 200 ms have passed since the run's start.
  Engine.Stream.LastProgressTick -= 1000;
  HandleEntry(Engine, 0);
  EXPECT_EQ(Engine.Report.Status, StatusProgressFailed);
  EXPECT_EQ(Message(), "Error in runtime info function");
  EXPECT_FALSE(PathExists(Out("big.bin")));
}

// Counts its calls in the context it is given.
bool CountingProgress(void* context, const EngineState&) {
  ++*static_cast<int*>(context);
  return true;
}

TEST_F(RunTest, ProgressProcedureIsPacedFromTheRunStart) {
  Open({Stored("big.bin", RandomBytes(200000, 5))});
  int progressCalls = 0;
  StoreRunArguments(Engine, Target().c_str(), "", true, false, true, true, CountingProgress, &progressCalls);
  ExtractRange(Engine, 0, -1);
  Engine.Stream.LastProgressTick -= 1000;
  HandleEntry(Engine, 0);
  EXPECT_EQ(Engine.Report.Status, StatusOk);
  // Due once at the first refill; the next only 200 ms later, which a test does not wait for.
  EXPECT_GE(progressCalls, 1);
  EXPECT_EQ(Engine.Stream.EntryOutCount, 200000);
}

// The entry procedure sees every entry's own outcome in one run: called after each entry, in
// order, while its skip reason and status are still the engine's; a failing entry is
// reported before the run ends on it. The outcomes go to the procedure's context.
void RecordEntry(void* context, const EngineState& e, int32_t index) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::to_string(index) + ":" +
                                                             std::to_string(e.Run.SkipReason) + ":" +
                                                             std::to_string(e.Report.Status));
}

TEST_F(RunTest, EntryProcedureReportsEachEntryOfOneRun) {
  FixtureEntry bad = Stored("bad.txt", "bad");
  bad.Crc = 1;
  FixtureEntry secret = Stored("secret.txt", "secret");
  secret.Password = "pw";
  std::vector<FixtureEntry> entries = {Stored("a.txt", "a"), bad, secret, Stored("b.txt", "b")};
  entries.push_back(Stored("c.txt", "c"));
  entries.back().LocalSignature = 0x04034B51u;
  entries.push_back(Stored("never.txt", "n"));
  Open(entries);
  std::vector<std::string> EntryOutcomes;
  StoreRunArguments(Engine, Target().c_str(), "", true, false, true, false, nullptr);
  SetEntryDoneProc(Engine, RecordEntry, &EntryOutcomes);
  ExtractRange(Engine, 0, EntryCount(Engine) - 1);
  EXPECT_EQ(EntryOutcomes, (std::vector<std::string>{"0:0:0", "1:3:0", "2:1:0", "3:0:0", "4:0:1"}));
  // The next run's arguments clear it.
  EntryOutcomes.clear();
  StoreRunArguments(Engine, Target().c_str(), "", true, false, true, false, nullptr);
  ExtractRange(Engine, 0, 0);
  EXPECT_TRUE(EntryOutcomes.empty());
}

}  // namespace
}  // namespace qbtest

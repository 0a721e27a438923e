// The stream unit: stored entries through the window in their flush pieces, the CRC, test
// mode, the input refill, and the read, write and progress failures.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/fault.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/stream.h"
#include "tests/inflate/engine_harness.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_engine.h"

namespace {

using qbinflate::EntryRun;
using qbinflate::Outcome;

// Armed faults and call counts outlive a single test, so they are cleared on both sides. The last
// run of FlushPiecesOfAStoredEntry, for example, ends with a write fault set that only TearDown
// removes.
class StreamTest : public testing::Test {
 protected:
  void SetUp() override { FaultReset(); }
  void TearDown() override { FaultReset(); }
};

EntryRun StoredRun(const std::string& data) {
  qbtest::FixtureEntry entry;
  entry.Name = "STORED.BIN";
  entry.Data = data;
  qbtest::BuiltPackage built = qbtest::BuildPackage({entry});
  EntryRun run;
  run.Package = built.Bytes;
  // The data follows the 30 fixed bytes of the ZIP local header and the name: "STORED.BIN" has 10
  // characters, so it begins 40 bytes past the header. The sum leaves no room for an extra field.
  run.DataOffset = static_cast<int32_t>(built.LocalHeaderOffsets[0] + 30 + entry.Name.size());
  run.Size = static_cast<int32_t>(data.size());
  run.Method = 0;
  return run;
}

// UpdateCrc works on the raw register, so the caller supplies the starting 0xFFFFFFFF and the
// final xor. The lengths lie on both sides of 8 bytes, and 1001 leaves an odd byte after many
// groups of eight.
TEST_F(StreamTest, CrcTableAndUpdateMatchZlib) {
  qbinflate::StartEngineOnce();
  EXPECT_EQ(Engine.Stream.CrcTable[1], 0x77073096u);
  EXPECT_EQ(Engine.Stream.CrcTable[255], 0x2D02EF8Du);
  std::string data = qbtest::RandomBytes(1001, 5);
  for (int32_t n : {0, 1, 7, 8, 9, 1001}) {
    uint32_t crc = UpdateCrc(Engine, 0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(data.data()), n) ^ 0xFFFFFFFFu;
    EXPECT_EQ(crc, qbtest::Crc32(data.substr(0, static_cast<size_t>(n)))) << n;
  }
}

// The sizes straddle 64 KB by one byte and reach several input loads. The contents are compared
// with EXPECT_TRUE so that a mismatch doesn't print the binary data.
TEST_F(StreamTest, StoredEntriesOfEverySize) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{100000}, size_t{300001}}) {
    SCOPED_TRACE(size);
    std::string data = qbtest::RandomBytes(size, static_cast<uint32_t>(size) + 1);
    Outcome out = qbinflate::RunEntry(StoredRun(data));
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(out.OutCount, static_cast<int32_t>(size));
    EXPECT_EQ(out.BytesProcessed, static_cast<int32_t>(size));
    EXPECT_EQ(out.Crc, qbtest::Crc32(data));
    EXPECT_TRUE(out.Output == data);
  }
}

TEST_F(StreamTest, FlushPiecesOfAStoredEntry) {
  if (!FaultsAvailable) GTEST_SKIP() << "fault injection works on the POSIX stand-ins only";
  // The harness loads the buffer at the data: the pieces are a load's worth less the
  // look-ahead margin each, then the rest.
  constexpr int32_t Piece = InBufferSize - InMargin;
  struct Case {
    size_t Size;
    int32_t Writes;
  };
  // With a piece of 32768 - 16 = 32752 bytes, 100000 is three pieces (98256) and a rest of 1744,
  // so four writes. An exact multiple must not add an empty write, one byte more must add a write,
  // and an empty entry makes none.
  for (Case c : {Case{100000, 4}, Case{2 * Piece, 2}, Case{2 * Piece + 1, 3}, Case{0, 0}}) {
    SCOPED_TRACE(c.Size);
    EntryRun run = StoredRun(qbtest::RandomBytes(c.Size, 3));
    // Resetting just before the decoder starts the write count at zero, whatever the set-up did.
    run.BeforeDecode = FaultReset;
    Outcome out = qbinflate::RunEntry(run);
    EXPECT_EQ(out.Status, 0);
    EXPECT_EQ(FaultCallsMade(FaultWriteFile), c.Writes);
  }
  // Failing the second and the third write shows where the pieces end.
  struct Failing {
    // The number given to FaultSet is how many writes succeed first: 1 fails the second write, 2
    // the third. OutCount then stops at the pieces already written.
    void (*Arrange)();
    int32_t Flushed;
  };
  for (Failing f : {Failing{[] { FaultSet(FaultWriteFile, 1); }, Piece},
                    Failing{[] { FaultSet(FaultWriteFile, 2); }, 2 * Piece}}) {
    int32_t flushed = f.Flushed;
    EntryRun run = StoredRun(qbtest::RandomBytes(100000, 3));
    run.BeforeDecode = f.Arrange;
    Outcome out = qbinflate::RunEntry(run);
    EXPECT_EQ(out.Status, 5);
    EXPECT_EQ(out.OutCount, flushed);
    EXPECT_EQ(static_cast<int32_t>(out.Output.size()), flushed);
  }
}

// No byte changes the register, so 0xFFFFFFFF xor 0xFFFFFFFF gives 0.
TEST_F(StreamTest, EmptyEntryHasCrcZero) {
  Outcome out = qbinflate::RunEntry(StoredRun(""));
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.Crc, 0u);
  EXPECT_EQ(out.Output, "");
}

TEST_F(StreamTest, TestOnlyCountsWithoutWriting) {
  std::string data = qbtest::RandomBytes(150000, 8);
  EntryRun run = StoredRun(data);
  run.TestOnly = true;
  run.BeforeDecode = FaultReset;
  Outcome out = qbinflate::RunEntry(run);
  EXPECT_EQ(out.Status, 0);
  EXPECT_EQ(out.OutCount, 150000);
  EXPECT_EQ(out.BytesProcessed, 150000);
  EXPECT_EQ(out.Crc, qbtest::Crc32(data));
  // The call count means something only where faults can be injected; the other checks hold on
  // every platform.
  if (FaultsAvailable) {
    EXPECT_EQ(FaultCallsMade(FaultWriteFile), 0);
  }
}

TEST_F(StreamTest, StoredEntryLongerThanThePackageStops) {
  std::string data = qbtest::RandomBytes(5000, 9);
  EntryRun run;
  run.Package = "MZ" + data;
  run.DataOffset = 2;
  run.Size = 100000;
  run.Method = 0;
  Outcome out = qbinflate::RunEntry(run);
  // What came before the look-ahead margin was written; the entry is short of its size, so
  // the writer would delete the file.
  EXPECT_EQ(out.Status, 0);
  // 5000 - 16 = 4984 bytes come out. Status stays 0, so OutCount falling below the declared size
  // is what shows the entry was cut short.
  EXPECT_EQ(out.OutCount, 5000 - InMargin);
  EXPECT_TRUE(out.Output == data.substr(0, 5000 - InMargin));
}

// RefillInput is called directly here, so the state it depends on is set by hand. The 100000 bytes
// are enough for all three loads to be full: the last ends at 65526 + 32768 = 98294.
TEST_F(StreamTest, RefillKeepsTheUnreadTailAndReadsAFullBuffer) {
  qbinflate::StartEngineOnce();
  std::string data = qbtest::RandomBytes(100000, 12);
  qbtest::TempDir dir;
  std::string path = dir / "P.BIN";
  ASSERT_TRUE(qbtest::WriteWholeFile(path, data));
  Engine.Package.PackageHandle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  Engine.Run.LocalHeader.Flags = 0;
  Engine.Run.ProgressProc = nullptr;
  Engine.Report.Status = 0;
  Engine.Stream.InBase = 0;
  Engine.Stream.InFill = 0;
  Engine.Stream.InPos = 0;
  RefillInput(Engine);
  EXPECT_EQ(Engine.Stream.InFill, 32768);
  EXPECT_EQ(Engine.Stream.InLimit, 32768 - 16);
  // This position is past InLimit (32752), inside the look-ahead margin, where unread bytes have
  // to survive the refill.
  Engine.Stream.InPos = 32768 - 10;  // ten bytes unread
  RefillInput(Engine);
  // InBase is the package offset of the buffer's first byte. It moves on by the bytes consumed, to
  // 32758, so the ten kept bytes come first and 32758 new ones follow.
  EXPECT_EQ(Engine.Stream.InBase, 32768 - 10);
  EXPECT_EQ(Engine.Stream.InPos, 0);
  EXPECT_EQ(Engine.Stream.InFill, 32768);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Engine.Stream.InBuffer), 32768), data.substr(32768 - 10, 32768));
  Engine.Stream.InPos = Engine.Stream.InFill;  // nothing unread
  RefillInput(Engine);
  EXPECT_EQ(Engine.Stream.InBase, 2 * 32768 - 10);
  EXPECT_EQ(Engine.Stream.InFill, 32768);
  CloseHandle(Engine.Package.PackageHandle);
}

TEST_F(StreamTest, ReadAndWriteFailures) {
  if (!FaultsAvailable) GTEST_SKIP() << "fault injection works on the POSIX stand-ins only";
  std::string data = qbtest::RandomBytes(200000, 13);
  struct Case {
    const char* Name;
    void (*Arrange)();
    int32_t Status;
    const char* MessageStart;
  };
  const Case cases[] = {
      {"read fails", [] { FaultSet(FaultReadFile, 0); }, 3, "Error reading from file "},
      {"write fails", [] { FaultSet(FaultWriteFile, 0); }, 5, "Error writing to file OUT.BIN !"},
      {"short write", [] { FaultSetWriteBudget(70000); }, 5, "Error writing to file OUT.BIN !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EntryRun stored = StoredRun(data);
    qbtest::FixtureEntry deflated;
    deflated.Name = "D.BIN";
    deflated.Data = data;
    deflated.Method = 8;
    deflated.Level = 1;
    qbtest::BuiltPackage built = qbtest::BuildPackage({deflated});
    EntryRun inflated;
    inflated.Package = built.Bytes;
    // "D.BIN" has 5 characters, after the 30 fixed header bytes.
    inflated.DataOffset = static_cast<int32_t>(built.LocalHeaderOffsets[0] + 30 + 5);
    inflated.Size = static_cast<int32_t>(data.size());
    for (EntryRun* run : {&stored, &inflated}) {
      run->BeforeDecode = c.Arrange;
      Outcome out = qbinflate::RunEntry(*run);
      // The fault is cleared before the next run, whose set-up would otherwise start with it still
      // armed.
      FaultReset();
      EXPECT_EQ(out.Status, c.Status) << run->Method;
      // Finding the text at position 0 tests the start of the message only; whatever follows is
      // left open.
      EXPECT_EQ(out.Message.rfind(c.MessageStart, 0), 0u) << out.Message;
      if (c.Status == 5) {
        // The failed bytes are not counted: only whole pieces before the failure (for a
        // stored entry, loads of the input; random data deflates to stored blocks).
        EXPECT_LT(out.OutCount, static_cast<int32_t>(data.size()));
        EXPECT_LE(out.OutCount, 70000);
        if (run->Method == 0) {
          EXPECT_EQ(out.OutCount % (InBufferSize - InMargin), 0);
        }
      }
    }
  }
}

// The exception must not leave the engine: it has to end in the same status and message as a
// procedure that returns false.
bool ThrowingProgress(void*, const EngineState&) { throw std::runtime_error("progress failed"); }
bool StoppingProgress(void*, const EngineState&) { return false; }
int progressCalls = 0;
bool CountingProgress(void*, const EngineState&) {
  ++progressCalls;
  return true;
}

TEST_F(StreamTest, ProgressProcedure) {
  std::string data = qbtest::RandomBytes(100000, 14);
  EntryRun run = StoredRun(data);
  // Without this the step depends on elapsed time, and a quick run could finish without calling
  // the procedure.
  run.ForceProgress = true;
  for (TProgressProc failing : {ThrowingProgress, StoppingProgress}) {
    run.Progress = failing;
    Outcome failed = qbinflate::RunEntry(run);
    // Due at the first refill: what the first load held went to the file before it.
    EXPECT_EQ(failed.Status, 22);
    EXPECT_EQ(failed.Message, "Error in runtime info function");
    EXPECT_EQ(failed.OutCount, InBufferSize - InMargin);
    EXPECT_TRUE(failed.Output == data.substr(0, InBufferSize - InMargin));
  }

  // The counter is global and keeps its value between runs, so it is zeroed first. The run is
  // reused with ForceProgress still set.
  progressCalls = 0;
  run.Progress = CountingProgress;
  Outcome counted = qbinflate::RunEntry(run);
  EXPECT_EQ(counted.Status, 0);
  EXPECT_GE(progressCalls, 1);  // due at the first refill; later ones are 200 ms apart
  EXPECT_TRUE(counted.Output == data);
}

}  // namespace

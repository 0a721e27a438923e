// Entries whose CRC and sizes follow their data: streamed entries (zero sizes in the local
// header, the real ones in the central directory), empty deflated streams before a descriptor,
// encrypted entries with descriptors placed across buffer loads, and sizes that must hold.
#include <zlib.h>

#include "tests/extract/extract_fixture.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

using DescriptorTest = ExtractTest;

// Streaming writers leave the local CRC and sizes zero; only the central directory (and the
// descriptor) know them. Each entry is followed by another, so a descriptor looked for in
// the wrong place or data read too far shows up in the next entry too.
TEST_F(DescriptorTest, StreamedEntriesTakeTheirSizesFromTheDirectory) {
  struct Case {
    const char* Label;
    uint16_t Method;
    size_t Size;
    bool Signature;
  };
  const Case cases[] = {
      {"stored", 0, 5000, true},           {"stored, no signature", 0, 5000, false},
      {"stored across loads", 0, 100000, true}, {"deflated", 8, 5000, true},
      {"deflated, no signature", 8, 5000, false}, {"deflated across loads", 8, 300000, true},
      {"empty stored", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string data = RandomBytes(c.Size / 2, 7) + std::string(c.Size - c.Size / 2, 'z');
    FixtureEntry streamed = MakeEntry("streamed.bin", data, c.Method);
    streamed.DataDescriptor = true;
    streamed.DescriptorSignature = c.Signature;
    Open({streamed, Stored("after.txt", "after")});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
    EXPECT_TRUE(ReadWholeFile(Out("streamed.bin")) == data);
    EXPECT_EQ(ReadWholeFile(Out("after.txt")), "after");
  }
}

// Python's unseekable writer and bsdtar store an empty file as the final empty block 03 00
// and then the descriptor, with the local sizes zero or filled in.
TEST_F(DescriptorTest, EmptyDeflatedStreamBeforeADescriptor) {
  for (bool streamed : {true, false}) {
    SCOPED_TRACE(streamed ? "zero local sizes" : "local sizes filled in");
    FixtureEntry empty = MakeEntry("empty.txt", "", 8);
    empty.Compressed = std::string("\x03\x00", 2);
    empty.DataDescriptor = true;
    if (!streamed) empty.LocalUncompressedSize = 0;
    Open({empty, Stored("after.txt", "after")});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
    EXPECT_TRUE(PathExists(Out("empty.txt")));
    EXPECT_EQ(ReadWholeFile(Out("empty.txt")), "");
    EXPECT_EQ(ReadWholeFile(Out("after.txt")), "after");
  }
}

// An encrypted entry with a descriptor is decrypted for exactly its compressed size: neither
// its descriptor nor the next entry's header and data, wherever the buffer loads end.
TEST_F(DescriptorTest, EncryptedEntryWithDescriptorDecryptsOnlyItsData) {
  struct Case {
    const char* Label;
    size_t Before;  // size of a plain stored entry in front, 0 for none
    size_t Size;    // the encrypted entry's data
    uint16_t Method;
    bool LocalSizesLikeAPipedZip = false;
  };
  std::vector<Case> cases = {
      // The refill that brings in the rest of the encrypted data also brings the entries
      // behind it; they were decrypted as if they belonged to it.
      {"behind a 31,900-byte entry, stored", 31900, 2000, 0},
      {"behind a 31,900-byte entry, deflated", 31900, 2000, 8},
      {"local compressed size without the header, stored", 0, 40000, 0, true},
  };
  // The descriptor's 16 bytes straddle the end of the first load, or sit just behind it.
  for (size_t size = 32690; size <= 32730; size += 2) cases.push_back({"single entry", 0, size, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Label) + ", " + std::to_string(c.Size) + " bytes");
    std::vector<FixtureEntry> entries;
    if (c.Before > 0) entries.push_back(Stored("before.bin", RandomBytes(c.Before, 3)));
    std::string secretData = RandomBytes(c.Size, 5);
    FixtureEntry secret = MakeEntry("secret.bin", secretData, c.Method);
    secret.Password = "pass";
    secret.DataDescriptor = true;
    entries.push_back(secret);
    if (c.LocalSizesLikeAPipedZip) {
      // zip -P writing to a pipe: sizes filled in, the compressed one without the header.
      entries.back().LocalUncompressedSize = static_cast<int32_t>(c.Size);
      entries.back().LocalCompressedSize = static_cast<uint32_t>(c.Size);
    }
    entries.push_back(Stored("plain.txt", std::string(3000, 'p')));
    Open(entries);
    RunOptions o;
    o.Password = "pass";
    EXPECT_EQ(Extract(o), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
    EXPECT_TRUE(ReadWholeFile(Out("secret.bin")) == secretData);
    EXPECT_EQ(ReadWholeFile(Out("plain.txt")), std::string(3000, 'p'));
  }
}

// The output of an entry stops at its declared size, inside a block too; more or fewer bytes
// than declared fail the entry's check like a CRC mismatch.
TEST_F(DescriptorTest, DeclaredSizesHold) {
  struct Case {
    const char* Label;
    uint16_t Method;
    std::string Declared;  // the data the headers describe (size, and CRC unless Crc is set)
    std::string Actual;    // what the entry's data really holds
    std::optional<uint32_t> Crc;
  };
  const std::string big(4200000, 'a');
  const Case cases[] = {
      {"stored, 100 of 100,000 bytes present, CRC 0", 0, std::string(100000, 'x'), std::string(100, 'x'), 0u},
      {"deflated, 4.2 MB where 10 bytes are declared", 8, "0123456789", big, Crc32(big.substr(0, 10))},
      {"deflated, shorter than declared", 8, std::string(5000, 'b'), std::string(4000, 'b'),
       Crc32(std::string(4000, 'b'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FixtureEntry e = MakeEntry("sized.bin", c.Declared, c.Method);
    e.Compressed = c.Method == 8 ? RawDeflate(c.Actual) : c.Actual;
    e.Crc = c.Crc;
    Open({e, Stored("after.txt", "after")});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
    EXPECT_EQ(Engine.Run.EntriesDamaged, 1);
    EXPECT_FALSE(PathExists(Out("sized.bin")));
    EXPECT_EQ(ReadWholeFile(Out("after.txt")), "after");
    // Nothing beyond the declared size was ever written.
    EXPECT_LE(Engine.Run.BytesProcessed, static_cast<int32_t>(c.Declared.size()) + 5);
  }
}

// The data in blocks none of which is final, as zlib's Z_SYNC_FLUSH leaves a stream.
std::string SyncFlushedOnly(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_SYNC_FLUSH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A stream that does not end properly fails its entry even where the bytes it produced match
// the declared size and CRC: zlib rejects these streams, and so does the run.
TEST_F(DescriptorTest, DamagedStreamFailsWhateverItProduced) {
  struct Case {
    const char* Label;
    std::string Declared;
    std::string Stream;
  };
  const std::string text = "declared";
  const Case cases[] = {
      // A stored block whose NLEN is not the complement of LEN, declared empty.
      {"stored block with a wrong NLEN", "", std::string("\x01\x00\x00\x00\x00", 5)},
      // Every declared byte, flushed, but never a final block.
      {"the declared bytes, then no final block", text, SyncFlushedOnly(text)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FixtureEntry e = MakeEntry("bad.bin", c.Declared, 8);
    e.Compressed = c.Stream;
    Open({e});
    EXPECT_EQ(Extract(), StatusOk) << Message();
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
    EXPECT_EQ(Engine.Run.EntriesDamaged, 1);
    EXPECT_FALSE(PathExists(Out("bad.bin")));
  }
}

}  // namespace
}  // namespace qbtest

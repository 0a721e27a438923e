// Traditional decryption through the engine with a real password, and the two buffer
// decryptors' limits: the entry's length, or the first matching data descriptor.
#include <climits>
#include <cstring>

#include "sfxeng/decrypt.h"
#include "tests/extract/extract_fixture.h"

namespace qbtest {
namespace {

using DecryptTest = ExtractTest;

TEST_F(DecryptTest, PasswordDecryptsEntriesAcrossRefills) {
  struct Case {
    const char* Label;
    uint16_t Method;
    bool Descriptor;
  };
  const Case cases[] = {{"stored", 0, false}, {"stored, descriptor", 0, true},
                        {"deflated", 8, false}, {"deflated, descriptor", 8, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string data = RandomBytes(90000, 21) + std::string(20000, 'q');
    FixtureEntry secret = Stored("secret.bin", data);
    secret.Method = c.Method;
    secret.Password = "correct horse";
    secret.DataDescriptor = c.Descriptor;
    if (c.Descriptor) secret.LocalUncompressedSize = static_cast<int32_t>(data.size());
    // The entry behind it sits in the same buffer load: it must stay untouched.
    Open({secret, Stored("plain.txt", "plain text")});
    RunOptions o;
    o.Password = "correct horse";
    EXPECT_EQ(Extract(o), StatusOk) << Message();
    EXPECT_EQ(Engine.EntriesSkipped, 0);
    EXPECT_TRUE(ReadWholeFile(Out("SECRET.BIN")) == data);
    EXPECT_EQ(ReadWholeFile(Out("PLAIN.TXT")), "plain text");
  }
}

TEST_F(DecryptTest, WrongOrEmptyPasswordSkipsTheEntry) {
  for (const char* password : {"", "wrong"}) {
    SCOPED_TRACE(password);
    FixtureEntry secret = Stored("secret.txt", "words");
    secret.Password = "right";
    Open({secret});
    uint8_t asRead[12];
    RunOptions o;
    o.Password = password;
    EXPECT_EQ(Extract(o), StatusOk);
    // "wrong" happens to be rejected by the single check byte for this header.
    EXPECT_EQ(Engine.EntriesSkipped, 1);
    EXPECT_FALSE(PathExists(Out("SECRET.TXT")));
    if (*password == 0) {
      // With no password the header is left as read.
      std::memcpy(asRead, Engine.InBuffer + Engine.InPos - 12, 12);
      EXPECT_EQ(std::memcmp(asRead, Engine.EncryptionHeader, 12), 0);
    }
  }
}

TEST_F(DecryptTest, OnlyTheFirst99PasswordCharactersCount) {
  std::string password(99, 'p');
  FixtureEntry secret = Stored("secret.txt", "long password");
  secret.Password = password;
  Open({secret});
  RunOptions o;
  o.Password = password + std::string(21, 'X');
  EXPECT_EQ(Extract(o), StatusOk) << Message();
  EXPECT_EQ(ReadWholeFile(Out("SECRET.TXT")), "long password");
  EXPECT_EQ(Engine.PasswordLength, 99);
}

// Sets keys from a password and offers a stretch of the input buffer.
void Offer(int32_t start, int32_t count) {
  Engine.Key0 = 0x12345678u;
  Engine.Key1 = 0x23456789u;
  Engine.Key2 = 0x34567890u;
  Engine.DecryptStart = start;
  Engine.DecryptCount = count;
}

TEST_F(DecryptTest, SpanStopsAtTheEntryEnd) {
  std::memset(Engine.InBuffer, 0xAA, 256);
  Engine.InFill = 256;
  Engine.EncryptedRemaining = 100;
  Offer(10, 60);
  DecryptSpan();
  EXPECT_EQ(Engine.EncryptedRemaining, 40);
  Engine.DecryptStart = 70;
  Engine.DecryptCount = 150;
  DecryptSpan();
  EXPECT_EQ(Engine.EncryptedRemaining, 0);
  for (int i = 0; i < 256; ++i) {
    bool touched = i >= 10 && i < 110;
    EXPECT_EQ(Engine.InBuffer[i] != 0xAA, touched) << i;  // a plain 0xAA byte is unlikely
  }
  Engine.DecryptStart = 110;
  Engine.DecryptCount = 100;
  DecryptSpan();
  EXPECT_EQ(Engine.InBuffer[110], 0xAA);
  Engine.EncryptedRemaining = 5;
  Engine.DecryptCount = 0;
  DecryptSpan();
  EXPECT_EQ(Engine.EncryptedRemaining, 5);
}

// A compressed size of 2 GiB or more leaves a remaining count that reads negative as a signed
// number; the count is unsigned, so a span counts it down without overflowing.
TEST_F(DecryptTest, HugeRemainingCountsDownAsUnsigned) {
  std::memset(Engine.InBuffer, 0xAA, 1024);
  Engine.InFill = 1024;
  Engine.EncryptedRemaining = INT32_MIN + 65;
  Offer(0, 513);
  DecryptSpan();
  EXPECT_EQ(static_cast<uint32_t>(Engine.EncryptedRemaining), 0x80000041u - 513u);
}

TEST_F(DecryptTest, DescriptorScanStopsAtAMatchingDescriptorOnly) {
  auto put = [](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) Engine.InBuffer[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  for (int32_t size : {1234, 999, 0}) {
    SCOPED_TRACE(size);
    std::memset(Engine.InBuffer, 0x55, 200);
    put(100, 0x08074B50u);
    put(112, 1234);
    Engine.InFill = 200;
    Engine.LocalHeader.UncompressedSize = size;
    Offer(0, 200);
    DecryptToDescriptor();
    bool stops = size == 1234;
    EXPECT_EQ(Engine.InBuffer[99] != 0x55, true);
    EXPECT_EQ(Engine.InBuffer[100] == 0x50, stops);
    EXPECT_EQ(Engine.InBuffer[150] == 0x55, stops);
  }
  // A descriptor whose 16 bytes are not all in the filled part is not recognised.
  std::memset(Engine.InBuffer, 0x55, 200);
  put(190, 0x08074B50u);
  Engine.InFill = 200;
  Engine.LocalHeader.UncompressedSize = 0x55555555;
  Offer(180, 20);
  DecryptToDescriptor();
  EXPECT_NE(Engine.InBuffer[190], 0x50);
}

}  // namespace
}  // namespace qbtest

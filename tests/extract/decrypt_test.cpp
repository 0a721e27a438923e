// Traditional decryption through the engine with a real password, and the buffer
// decryptor's limit: the entry's length, whatever a call offers.
#include <climits>
#include <cstring>

#include "sfxeng/decrypt.h"
#include "tests/extract/extract_fixture.h"
#include "tests/support/test_engine.h"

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
    EXPECT_EQ(Engine.Run.EntriesSkipped, 0);
    EXPECT_TRUE(ReadWholeFile(Out("secret.bin")) == data);
    EXPECT_EQ(ReadWholeFile(Out("plain.txt")), "plain text");
  }
}

TEST_F(DecryptTest, WrongOrEmptyPasswordSkipsTheEntry) {
  for (const char* password : {"", "wrong"}) {
    SCOPED_TRACE(password);
    FixtureEntry secret = Stored("secret.txt", "words");
    secret.Password = "right";
    Open({secret});
    RunOptions o;
    o.Password = password;
    EXPECT_EQ(Extract(o), StatusOk);
    // "wrong" happens to be rejected by the single check byte for this header.
    EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
    EXPECT_FALSE(PathExists(Out("secret.txt")));
    // The header is tested on a copy: the buffer still holds it as the package does.
    std::string package = ReadWholeFile(PackagePath());
    int32_t header = Engine.Stream.InPos - 12;
    EXPECT_EQ(std::memcmp(Engine.Stream.InBuffer + header, package.data() + Engine.Stream.InBase + header, 12), 0);
  }
}

// The host tool forgets the password once its runs are done: neither the password nor the
// keys derived from it may stay in the engine, whichever unit holds them.
TEST_F(DecryptTest, ForgetPasswordWipesThePasswordAndTheKeys) {
  FixtureEntry secret = Stored("secret.txt", "words");
  secret.Password = "right";
  Open({secret});
  RunOptions o;
  o.Password = "right";
  ASSERT_EQ(Extract(o), StatusOk) << Message();
  ASSERT_EQ(ReadWholeFile(Out("secret.txt")), "words");
  ASSERT_NE(Engine.Cipher.Key0 | Engine.Cipher.Key1 | Engine.Cipher.Key2, 0u);
  ForgetPassword(Engine);
  EXPECT_EQ(Engine.Run.PasswordLength, 0);
  const char none[sizeof Engine.Run.Password] = {};
  EXPECT_EQ(std::memcmp(Engine.Run.Password, none, sizeof none), 0);
  EXPECT_EQ(Engine.Cipher.Key0, 0u);
  EXPECT_EQ(Engine.Cipher.Key1, 0u);
  EXPECT_EQ(Engine.Cipher.Key2, 0u);
}

// About one wrong password in 256 passes the single check byte; the entry then decrypts to
// wrong bytes, which the CRC check rejects: skipped as damaged, nothing left on disk, and
// the entry behind it still extracted.
TEST_F(DecryptTest, WrongPasswordThatPassesTheCheckByteFailsTheCrc) {
  for (int method : {0, 8}) {
    SCOPED_TRACE(method);
    FixtureEntry secret = Stored("secret.bin", RandomBytes(5000, 9) + std::string(5000, 's'));
    secret.Method = static_cast<uint16_t>(method);
    secret.Password = "right";
    int tried = 0;
    for (int i = 0; i < 5000 && tried < 3; ++i) {
      Open({secret, Stored("plain.txt", "plain")});
      RunOptions o;
      o.Password = "wrong" + std::to_string(i);
      EngineStatus status = Extract(o);
      if (status == StatusOk && Engine.Run.EntriesSkipped == 1 && Engine.Run.EntriesDamaged == 0) continue;  // check byte refused it
      ++tried;
      // Wrong bytes may also be no DEFLATE stream at all: damaged the same way.
      EXPECT_EQ(status, StatusOk) << Message();
      EXPECT_EQ(Engine.Run.EntriesSkipped, 1);
      EXPECT_EQ(Engine.Run.EntriesDamaged, 1);
      EXPECT_FALSE(PathExists(Out("secret.bin")));
      EXPECT_EQ(ReadWholeFile(Out("plain.txt")), "plain");
    }
    EXPECT_EQ(tried, 3) << "no wrong password passed the check byte";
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
  EXPECT_EQ(ReadWholeFile(Out("secret.txt")), "long password");
  EXPECT_EQ(Engine.Run.PasswordLength, 99);
}

// Sets the keys as a password check leaves them before any data.
void ResetKeys() {
  Engine.Cipher.Key0 = 0x12345678u;
  Engine.Cipher.Key1 = 0x23456789u;
  Engine.Cipher.Key2 = 0x34567890u;
}

TEST_F(DecryptTest, SpanStopsAtTheEntryEnd) {
  std::memset(Engine.Stream.InBuffer, 0xAA, 256);
  Engine.Stream.InFill = 256;
  Engine.Cipher.EncryptedRemaining = 100;
  ResetKeys();
  DecryptSpan(Engine, 10, 60);
  EXPECT_EQ(Engine.Cipher.EncryptedRemaining, 40);
  DecryptSpan(Engine, 70, 150);
  EXPECT_EQ(Engine.Cipher.EncryptedRemaining, 0);
  for (int i = 0; i < 256; ++i) {
    bool touched = i >= 10 && i < 110;
    EXPECT_EQ(Engine.Stream.InBuffer[i] != 0xAA, touched) << i;  // a plain 0xAA byte is unlikely
  }
  DecryptSpan(Engine, 110, 100);
  EXPECT_EQ(Engine.Stream.InBuffer[110], 0xAA);
  Engine.Cipher.EncryptedRemaining = 5;
  DecryptSpan(Engine, 110, 0);
  EXPECT_EQ(Engine.Cipher.EncryptedRemaining, 5);
}

// A compressed size of 2 GiB or more leaves a remaining count that reads negative as a signed
// number; the count is unsigned, so a span counts it down without overflowing.
TEST_F(DecryptTest, HugeRemainingCountsDownAsUnsigned) {
  std::memset(Engine.Stream.InBuffer, 0xAA, 1024);
  Engine.Stream.InFill = 1024;
  Engine.Cipher.EncryptedRemaining = INT32_MIN + 65;
  ResetKeys();
  DecryptSpan(Engine, 0, 513);
  EXPECT_EQ(static_cast<uint32_t>(Engine.Cipher.EncryptedRemaining), 0x80000041u - 513u);
}

}  // namespace
}  // namespace qbtest

// The fault switch of the POSIX stand-ins: when a rule strikes, what a short write does,
// and that a reset clears everything. Skipped on Windows, where the switch does nothing.
#include <string.h>

#include <string>

#include "tests/sys/sys_fixture.h"

namespace {

// Each test arms a rule or a byte budget with free functions, makes real file calls in a scratch
// folder, and checks the results against the switch's own call counts. The armed state belongs to
// no handle, so tests call FaultReset between rounds and before they finish.
class FaultSwitch : public systest::FolderTest {
 protected:
  void SetUp() override {
    // The skip returns from SetUp before the base class runs, so a skipped test makes no folder
    // and never reaches its body.
    if (!FaultsAvailable) GTEST_SKIP() << "faults are injected only into the POSIX stand-ins";
    FolderTest::SetUp();
    ASSERT_TRUE(qbtest::WriteWholeFile(At("F"), "0123456789"));
  }
  HANDLE Open(DWORD access, DWORD disposition) {
    return CreateFileA(At("F").c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Reports whether the call succeeded, not whether a byte arrived: a read at the end of the file
  // also counts as success.
  bool ReadOne(HANDLE file) {
    char c;
    DWORD count = 0;
    return ReadFile(file, &c, 1, &count, nullptr) != FALSE;
  }
};

// Each kind of call, made four times after a rule "fail after 2": the pattern of results
// once and repeatedly.
TEST_F(FaultSwitch, RuleStrikesAfterTheGivenNumberOfCalls) {
  HANDLE file = Open(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  struct Kind {
    const char* Label;
    TFaultCall Call;
    // A plain function pointer, so the lambdas below capture nothing and get the handle and folder
    // as arguments.
    bool (*Make)(HANDLE, const std::string&);
  };
  const Kind kinds[] = {
      {"ReadFile", FaultReadFile,
       [](HANDLE f, const std::string&) {
         char c;
         DWORD n;
         return ReadFile(f, &c, 1, &n, nullptr) != FALSE;
       }},
      {"WriteFile", FaultWriteFile,
       [](HANDLE f, const std::string&) {
         DWORD n;
         return WriteFile(f, "w", 1, &n, nullptr) != FALSE;
       }},
      {"SetFilePointer", FaultSetFilePointer,
       [](HANDLE f, const std::string&) { return SetFilePointer(f, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER; }},
      {"CreateFileA", FaultCreateFile,
       [](HANDLE, const std::string& folder) {
         HANDLE h = CreateFileA((folder + "G").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return false;
         CloseHandle(h);
         return true;
       }},
      {"CreateDirectoryA", FaultCreateDirectory,
       [](HANDLE, const std::string& folder) {
         // Every call needs a fresh name, because creating an existing folder fails and would look
         // like an injected fault. Being static, the number runs on: D1 to D4 in the first round,
         // D5 to D8 in the second.
         static int serial = 0;
         return CreateDirectoryA((folder + "D" + std::to_string(++serial)).c_str(), nullptr) != FALSE;
       }},
  };
  for (const Kind& kind : kinds) {
    for (bool repeatedly : {false, true}) {
      SCOPED_TRACE(testing::Message() << kind.Label << (repeatedly ? " repeatedly" : " once"));
      // Starts the round with no rule and a zero count, which the exact 4 below relies on.
      FaultReset();
      FaultSet(kind.Call, 2, repeatedly);
      bool results[4];
      for (bool& result : results) result = kind.Make(file, dir.Path());
      EXPECT_TRUE(results[0]);
      EXPECT_TRUE(results[1]);
      EXPECT_FALSE(results[2]);
      // With 2 calls let through, the third fails either way; the fourth succeeds only if the rule
      // was spent by striking once.
      EXPECT_EQ(results[3], !repeatedly);
      EXPECT_EQ(FaultCallsMade(kind.Call), 4);
    }
  }
  FaultReset();
  CloseHandle(file);
}

TEST_F(FaultSwitch, FailureAtTheFirstCallAndReset) {
  HANDLE file = Open(GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FaultSet(FaultReadFile, 0);
  EXPECT_FALSE(ReadOne(file));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
  FaultSet(FaultReadFile, 0, true);
  FaultReset();
  EXPECT_TRUE(ReadOne(file));
  // The failed read before the reset is no longer counted, only the one just made.
  EXPECT_EQ(FaultCallsMade(FaultReadFile), 1);
  CloseHandle(file);
}

// A full disk: writes go down until the budget is spent, then come back short but successful.
TEST_F(FaultSwitch, WriteBudgetMakesWritesShort) {
  HANDLE file = Open(GENERIC_WRITE, CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The budget is shared by successive writes: "abc" leaves 2 of 5 bytes, "defg" gets those 2, and
  // "h" gets none.
  FaultSetWriteBudget(5);
  const struct {
    const char* Bytes;
    DWORD Written;
  } writes[] = {{"abc", 3}, {"defg", 2}, {"h", 0}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.Bytes);
    // Starts at a value no case expects, so the 0 for "h" must come from the call.
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(file, w.Bytes, static_cast<DWORD>(strlen(w.Bytes)), &written, nullptr));
    EXPECT_EQ(written, w.Written);
  }
  CloseHandle(file);
  FaultReset();
  EXPECT_EQ(qbtest::ReadWholeFile(At("F")), "abcde");
}

}  // namespace

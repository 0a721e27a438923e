// `quillbox` with passwords, run as a program: `pack --encrypt` read by Info-ZIP's unzip and
// 7-Zip, archives encrypted by `zip -P` and 7-Zip decrypted through a package, wrong and
// long passwords, the password file, the question on the terminal, and no password in any
// output.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/extract.h"
#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_stub.h"
#include "tests/support/test_engine.h"

namespace qbtest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int Exit = -1;
  std::string Out;
  std::string Err;
  std::string Both() const { return Out + Err; }
};

std::string ReadNative(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteNative(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int ExitOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a shell command line with stdin from /dev/null; stdout and stderr apart.
Outcome RunShell(const std::string& command, const std::string& errPath) {
  Outcome o;
  FILE* pipe = popen(("( " + command + " ) </dev/null 2>" + errPath).c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) o.Out.append(buffer, n);
  o.Exit = ExitOf(pclose(pipe));
  o.Err = ReadNative(errPath);
  return o;
}


// One central-directory record with the local header it points to.
struct ZipRecord {
  std::string Name;
  uint16_t CentralFlags = 0;
  uint16_t LocalFlags = 0;
  uint32_t CompressedSize = 0;       // central
  uint32_t LocalCompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t Method = 0;
  size_t DataOffset = 0;             // where the stored bytes (encryption header first) begin
  size_t CentralOffset = 0;          // of this record, in the archive
};

size_t EndRecordOffset(const std::string& zip) {
  if (zip.size() < 22) {
    ADD_FAILURE() << "no archive";
    return 0;
  }
  for (size_t at = zip.size() - 22 + 1; at-- > 0;)
    if (LoadLe32At(zip, at) == 0x06054B50u) return at;
  ADD_FAILURE() << "no end record";
  return 0;
}

std::vector<ZipRecord> ReadDirectory(const std::string& zip) {
  std::vector<ZipRecord> records;
  size_t end = EndRecordOffset(zip);
  size_t p = LoadLe32At(zip, end + 16);
  for (uint16_t i = 0; i < LoadLe16At(zip, end + 10); ++i) {
    ZipRecord r;
    r.CentralOffset = p;
    r.CentralFlags = LoadLe16At(zip, p + 8);
    r.Method = LoadLe16At(zip, p + 10);
    r.CompressedSize = LoadLe32At(zip, p + 20);
    r.UncompressedSize = LoadLe32At(zip, p + 24);
    size_t n = LoadLe16At(zip, p + 28), m = LoadLe16At(zip, p + 30), k = LoadLe16At(zip, p + 32);
    r.Name = zip.substr(p + 46, n);
    size_t local = LoadLe32At(zip, p + 42);
    r.LocalFlags = LoadLe16At(zip, local + 6);
    r.LocalCompressedSize = LoadLe32At(zip, local + 18);
    r.DataOffset = local + 30 + LoadLe16At(zip, local + 26) + LoadLe16At(zip, local + 28);
    records.push_back(r);
    p += 46 + n + m + k;
  }
  return records;
}

// A plain ZIP archive made into a package as `pack --from` does it, done here by hand so that
// foreign archives reach the engine also where the tool cannot copy one: the stub in front,
// every local offset moved behind it, the settings trailer before the central directory.
std::string WrapAsPackage(std::string zip, const std::string& stub, uint16_t launchIndex) {
  size_t end = EndRecordOffset(zip);
  uint32_t directory = LoadLe32At(zip, end + 16);
  uint32_t shift = static_cast<uint32_t>(stub.size());
  uint16_t key = 0;
  for (const ZipRecord& r : ReadDirectory(zip)) {
    StoreLe32At(zip, r.CentralOffset + 42, LoadLe32At(zip, r.CentralOffset + 42) + shift);
    key = LoadLe16At(zip, r.CentralOffset + 12);  // the time word of the last central header
  }
  std::string trailer(6, '\0');
  StoreLe16At(trailer, 0, static_cast<uint16_t>(TrailerMarker ^ key));
  StoreLe16At(trailer, 2, key);  // no question before launching
  StoreLe16At(trailer, 4, static_cast<uint16_t>(launchIndex ^ key));
  StoreLe32At(zip, end + 16, directory + shift + 6);
  return stub + zip.substr(0, directory) + trailer + zip.substr(directory);
}

// The files every archive of these tests holds: entries that cross several 32 KB loads of
// the input buffer, compressible and not, an empty one, and small entries behind large
// encrypted ones. Upper-case names, as extraction writes them.
std::map<std::string, std::string> TreeFiles() {
  std::string text;
  for (int i = 0; text.size() < 400000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of the text\n";
  return {{"BIG.BIN", RandomBytes(300000, 91)},
          {"TEXT.TXT", text},
          {"SMALL.TXT", "small\n"},
          {"EMPTY.DAT", ""},
          {"SUB/AFTER.TXT", RandomBytes(70000, 92) + std::string(40000, 'a')},
          {"SUB/LAST.TXT", "the last one\n"}};
}

class PasswordToolTest : public ::testing::Test {
 public:
  // Work folder (below TMPDIR, /dev/shm under ctest) as a native path ending in '/'.
  std::string Dir() const {
    std::string p = temp_.Path();
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  }
  Outcome Tool(const std::string& arguments) {
    return RunShell(std::string(QB_QUILLBOX) + " " + arguments, Dir() + "stderr.txt");
  }
  Outcome Shell(const std::string& command) { return RunShell(command, Dir() + "stderr.txt"); }
  std::string Stub() {
    std::string path = Dir() + "stub.bin";
    if (!fs::exists(path)) WriteNative(path, TestStub());
    return path;
  }
  std::string PasswordFile(const std::string& name, const std::string& contents) {
    WriteNative(Dir() + name, contents);
    return Dir() + name;
  }
  // The tree of TreeFiles() below Dir() + name.
  std::string MakeTree(const std::string& name) {
    for (const auto& [file, bytes] : TreeFiles()) WriteNative(Dir() + name + "/" + file, bytes);
    return Dir() + name;
  }
  void ExpectTree(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) found.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const auto& [file, bytes] : TreeFiles()) {
      expected.push_back(file);
      EXPECT_TRUE(ReadNative(root + "/" + file) == bytes) << file;
    }
    EXPECT_EQ(found, expected);
  }
  bool ToolHasPackFrom() { return Tool("pack --help").Out.find("--from") != std::string::npos; }


  // A wrong password that the header checks of all entries refuse: `list` marks an entry
  // '+' when a password passes its check, which about one wrong password in 256 does.
  std::string RefusedPassword(const std::string& package) {
    for (int i = 0; i < 50; ++i) {
      std::string candidate = "wrong" + std::to_string(i);
      Outcome listed = Tool("list " + package + " --password " + candidate);
      if (listed.Exit == 0 && listed.Out.find(" + ") == std::string::npos) return candidate;
    }
    ADD_FAILURE() << "every candidate passed some header check";
    return "wrong";
  }

  // A wrong password names each encrypted file entry as skipped for it, exits 2 with no
  // engine failure, and writes no file.
  void ExpectWrongPasswordSkips(const std::string& package, const std::vector<std::string>& names) {
    std::string wrong = RefusedPassword(package);
    std::string out = Dir() + "wrong-out";
    fs::remove_all(out);
    Outcome refused = Tool("extract " + package + " " + out + " --password " + wrong);
    EXPECT_EQ(refused.Exit, 2) << refused.Both();
    for (const std::string& name : names)
      EXPECT_NE(refused.Out.find("skipped " + name + ": wrong password\n"), std::string::npos)
          << name << "\n" << refused.Both();
    EXPECT_EQ(refused.Err.find("quillbox extract: entry"), std::string::npos) << "no engine failure: " << refused.Err;
    for (const auto& e : fs::recursive_directory_iterator(out)) EXPECT_FALSE(e.is_regular_file()) << e.path();
    Outcome tested = Tool("test " + package + " --password " + wrong);
    EXPECT_EQ(tested.Exit, 2) << tested.Both();
  }

 private:
  TempDir temp_;
};

// Our encrypted packages, stored and deflated, are read by the reference tools with the
// right password and refused with a wrong one; every file entry has flag bit 0 in both
// headers, no descriptor, and a compressed size that counts the 12-byte header.
TEST_F(PasswordToolTest, PackEncryptIsReadByUnzipAnd7zip) {
  std::string tree = MakeTree("tree");
  std::string pw = PasswordFile("pw.txt", "Quill pw 7\nnot this line\n");
  for (const char* mode : {"--store", "--level 6"}) {
    SCOPED_TRACE(mode);
    std::string package = Dir() + "enc.exe";
    Outcome packed = Tool(std::string("pack -o ") + package + " --launch TEXT.TXT --stub " + Stub() + " " + mode +
                          " --encrypt --password-file " + pw + " " + tree);
    ASSERT_EQ(packed.Exit, 0) << packed.Both();
    std::string warning = "is weak";
    size_t first = packed.Err.find(warning);
    EXPECT_NE(first, std::string::npos) << packed.Err;
    EXPECT_EQ(packed.Err.find(warning, first + 1), std::string::npos) << "the warning comes once";
    EXPECT_NE(packed.Err.find("quillbox extract --password"), std::string::npos) << packed.Err;

    std::string bytes = ReadNative(package);
    for (const ZipRecord& r : ReadDirectory(bytes)) {
      SCOPED_TRACE(r.Name);
      bool folder = r.Name.back() == '/';
      EXPECT_EQ(r.CentralFlags, folder ? 0 : 1);
      EXPECT_EQ(r.LocalFlags, r.CentralFlags);
      EXPECT_EQ(r.LocalCompressedSize, r.CompressedSize);
      if (!folder && r.Method == 0) {
        EXPECT_EQ(r.CompressedSize, r.UncompressedSize + 12);
      }
    }

    Outcome unzipped = Shell("unzip -P 'Quill pw 7' -t " + package);
    EXPECT_EQ(unzipped.Exit, 0) << unzipped.Both();
    EXPECT_NE(unzipped.Out.find("No errors detected"), std::string::npos) << unzipped.Both();
    Outcome sevenZip = Shell("7z t '-pQuill pw 7' " + package);
    EXPECT_EQ(sevenZip.Exit, 0) << sevenZip.Both();
    EXPECT_NE(sevenZip.Out.find("Everything is Ok"), std::string::npos) << sevenZip.Both();
    EXPECT_NE(Shell("unzip -P 'Quill pw 8' -t " + package).Exit, 0);
    EXPECT_NE(Shell("7z t '-pQuill pw 8' " + package).Exit, 0);

    std::string out = Dir() + "out" + mode[3];
    Outcome extracted = Tool("extract " + package + " " + out + " --password-file " + pw);
    EXPECT_EQ(extracted.Exit, 0) << extracted.Both();
    ExpectTree(out);
    Outcome listed = Tool("list " + package + " --password-file " + pw);
    EXPECT_NE(listed.Out.find("password: passes the header check of 6 of 6 encrypted entries"), std::string::npos)
        << listed.Both();
    ExpectWrongPasswordSkips(package, {"BIG.BIN", "TEXT.TXT", "SMALL.TXT", "EMPTY.DAT", "SUB/AFTER.TXT", "SUB/LAST.TXT"});
    for (const Outcome& o : {packed, extracted, listed})
      EXPECT_EQ(o.Both().find("Quill pw 7"), std::string::npos) << "a password was printed";
  }
}

// Files compressed and encrypted on many threads at once: each entry is encrypted on its
// own, with its own random header and the check byte of its own CRC, so the reference tool
// and the tool itself open every one, and no two entries share a header.
TEST_F(PasswordToolTest, EncryptionOnManyThreadsHoldsForEveryEntry) {
  for (int i = 0; i < 150; ++i)
    WriteNative(Dir() + "many/D" + std::to_string(i % 4) + "/F" + std::to_string(i) + ".TXT",
                std::string(static_cast<size_t>(i) * 53, static_cast<char>('a' + i % 26)) +
                    RandomBytes(static_cast<size_t>(i % 9) * 700, static_cast<uint32_t>(i)));
  std::string pw = PasswordFile("pw.txt", "many threads\n");
  std::string package = Dir() + "many.exe";
  Outcome packed = Tool("pack -o " + package + " --launch D0/F0.TXT --stub " + Stub() +
                        " --threads 8 --encrypt --password-file " + pw + " " + Dir() + "many");
  ASSERT_EQ(packed.Exit, 0) << packed.Both();
  Outcome unzipped = Shell("unzip -P 'many threads' -tq " + package);
  EXPECT_EQ(unzipped.Exit, 0) << unzipped.Both();
  Outcome tested = Tool("test " + package + " --password-file " + pw);
  EXPECT_EQ(tested.Exit, 0) << tested.Both();
  EXPECT_NE(tested.Out.find("tested 154 of 154 entries, "), std::string::npos) << tested.Both();
  std::string bytes = ReadNative(package);
  std::vector<std::string> headers;
  for (const ZipRecord& r : ReadDirectory(bytes))
    if (r.Name.back() != '/') headers.push_back(bytes.substr(r.DataOffset, 11));
  EXPECT_EQ(headers.size(), 150u);
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(std::adjacent_find(headers.begin(), headers.end()), headers.end()) << "two entries share a header";
}

// The encryption header comes from the system's random source: two packings of the same
// files differ there, and so in all their encrypted bytes.
TEST_F(PasswordToolTest, EncryptionHeadersAreRandom) {
  WriteNative(Dir() + "one/A.TXT", "the same bytes each time");
  std::string pw = PasswordFile("pw.txt", "pw\n");
  std::vector<std::string> headers;
  for (const char* name : {"first.exe", "second.exe"}) {
    Outcome packed = Tool("pack -o " + Dir() + name + " --launch A.TXT --stub " + Stub() +
                          " --encrypt --password-file " + pw + " " + Dir() + "one");
    ASSERT_EQ(packed.Exit, 0) << packed.Both();
    std::string bytes = ReadNative(Dir() + name);
    ZipRecord r = ReadDirectory(bytes).at(0);
    headers.push_back(bytes.substr(r.DataOffset, 12));
  }
  EXPECT_NE(headers[0].substr(0, 11), headers[1].substr(0, 11));
}

// Archives by Info-ZIP's `zip -P` (whose encrypted entries always end in a data descriptor;
// written to a pipe, their local headers lack the sizes too) and by 7-Zip (no descriptor),
// stored and deflated, put into a package either by `pack --from` or, so that the engine
// meets them also where the tool cannot copy an archive, by WrapAsPackage. Each must come
// back byte for byte with the right password and be refused entry by entry with a wrong one.
struct ForeignCase {
  const char* Label;
  const char* Command;  // run in the tree, writing ../a.zip
};
const ForeignCase ZipStored = {"zip -P, stored", "zip -q -r -0 -P s3cret ../a.zip ."};
const ForeignCase ZipDeflated = {"zip -P, deflated", "zip -q -r -6 -P s3cret ../a.zip ."};
const ForeignCase PipedStored = {"zip -P to a pipe, stored", "zip -q -r -0 -P s3cret - . | cat > ../a.zip"};
const ForeignCase PipedDeflated = {"zip -P to a pipe, deflated", "zip -q -r -6 -P s3cret - . | cat > ../a.zip"};
const ForeignCase SevenZip = {"7-Zip ZipCrypto, deflated", "7z a -tzip -ps3cret -mem=ZipCrypto ../a.zip . >/dev/null"};

void CheckForeignArchives(PasswordToolTest& t, bool packFrom, const std::vector<ForeignCase>& cases);

TEST_F(PasswordToolTest, ForeignEncryptedArchivesDecryptInAPackage) {
  CheckForeignArchives(*this, false, {ZipStored, ZipDeflated, PipedDeflated, SevenZip});
}

// Written to a pipe, zip puts into the local header of a stored encrypted entry the plain
// size as its compressed size (12 bytes short) and the time word in place of the CRC; only
// the central directory and the descriptor hold the true values.
TEST_F(PasswordToolTest, ZipPipedStoredEntriesDecryptInAPackage) {
  CheckForeignArchives(*this, false, {PipedStored});
}

TEST_F(PasswordToolTest, ForeignEncryptedArchivesDecryptThroughPackFrom) {
  if (!ToolHasPackFrom()) GTEST_SKIP() << "this quillbox has no pack --from";
  CheckForeignArchives(*this, true, {ZipStored, ZipDeflated, PipedStored, PipedDeflated, SevenZip});
}

void CheckForeignArchives(PasswordToolTest& t, bool packFrom, const std::vector<ForeignCase>& cases) {
  std::string tree = t.MakeTree("tree");
  std::string dir = t.Dir();
  std::string pw = t.PasswordFile("pw.txt", "s3cret\r\n");
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.Label);
    fs::remove(dir + "a.zip");
    Outcome made = t.Shell("cd " + tree + " && " + c.Command);
    ASSERT_EQ(made.Exit, 0) << made.Both();
    std::string zip = ReadNative(dir + "a.zip");
    std::vector<std::string> files;
    uint16_t launch = 0;
    bool piped = std::string(c.Label).find("pipe") != std::string::npos;
    std::vector<ZipRecord> records = ReadDirectory(zip);
    for (size_t i = 0; i < records.size(); ++i) {
      const ZipRecord& r = records[i];
      if (r.Name.back() == '/') continue;
      if (r.Name == "TEXT.TXT") launch = static_cast<uint16_t>(i);
      EXPECT_EQ(r.CentralFlags & 1, 1) << r.Name;
      // To a pipe, zip cannot go back to fill in the local header: deflated entries keep
      // zero sizes there, stored ones their plain size (without the encryption header).
      if (piped) {
        EXPECT_EQ(r.LocalFlags & 8, 8) << r.Name << " is not streamed";
        EXPECT_EQ(r.LocalCompressedSize, r.Method == 8 ? 0u : r.UncompressedSize) << r.Name;
      }
      files.push_back(r.Name);
    }
    ASSERT_EQ(files.size(), 6u);

    std::string package = dir + "pkg.exe";
    fs::remove(package);
    if (packFrom) {
      Outcome copied = t.Tool("pack -o " + package + " --launch TEXT.TXT --stub " + t.Stub() + " --from " + dir + "a.zip");
      ASSERT_EQ(copied.Exit, 0) << copied.Both();
    } else {
      WriteNative(package, WrapAsPackage(zip, ReadNative(t.Stub()), launch));
    }
    std::string out = dir + "out";
    fs::remove_all(out);
    Outcome extracted = t.Tool("extract " + package + " " + out + " --password-file " + pw);
    EXPECT_EQ(extracted.Exit, 0) << extracted.Both();
    t.ExpectTree(out);
    Outcome tested = t.Tool("test " + package + " --password s3cret");
    EXPECT_EQ(tested.Exit, 0) << tested.Both();
    t.ExpectWrongPasswordSkips(package, files);
  }
}

// --password-file takes the first line without its line end, whatever follows it.
TEST_F(PasswordToolTest, PasswordFileGivesItsFirstLine) {
  FixtureEntry secret;
  secret.Name = "secret.txt";
  secret.Data = "hidden words";
  secret.Password = "open sesame";
  FixtureOptions options;
  std::string package = Dir() + "pkg.exe";
  WriteNative(package, BuildPackage({secret}, options).Bytes);
  struct Case {
    const char* Label;
    std::string Contents;
    int Exit;
    const char* Says;
  };
  const Case cases[] = {
      {"LF", "open sesame\n", 0, "tested 1 of 1 entry, "},
      {"CR LF and more lines", "open sesame\r\nsecond\r\n", 0, "tested 1 of 1 entry, "},
      {"no line end", "open sesame", 0, "tested 1 of 1 entry, "},
      {"the password on the second line", "wrong\nopen sesame\n", 2, "skipped secret.txt: wrong password"},
      {"an empty first line", "\nopen sesame\n", 1, "is empty"},
      {"a NUL byte", std::string("open\0sesame\n", 12), 1, "NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string file = PasswordFile("pw.txt", c.Contents);
    Outcome tested = Tool("test " + package + " --password-file " + file);
    EXPECT_EQ(tested.Exit, c.Exit) << tested.Both();
    EXPECT_NE(tested.Both().find(c.Says), std::string::npos) << tested.Both();
    EXPECT_EQ(tested.Both().find("sesame"), std::string::npos) << "a password was printed";
  }
  Outcome missing = Tool("test " + package + " --password-file " + Dir() + "none.txt");
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Err.find("cannot read the password file"), std::string::npos) << missing.Both();
  Outcome both = Tool("extract " + package + " " + Dir() + "o --password a --password-file " + Dir() + "pw.txt");
  EXPECT_EQ(both.Exit, 1);
  Outcome noPassword = Tool("test " + package);
  EXPECT_EQ(noPassword.Exit, 2);
  EXPECT_NE(noPassword.Out.find("skipped secret.txt: encrypted\n"), std::string::npos) << noPassword.Both();
}

// The engine keeps 99 characters of a password: a longer one acts as its first 99, and the
// tool says so on stderr whenever it cuts one, in pack as in extract.
TEST_F(PasswordToolTest, LongPasswordsActAsTheirFirst99Characters) {
  std::string first99(99, 'k');
  for (int i = 0; i < 99; i += 7) first99[i] = static_cast<char>('a' + i % 26);
  std::string longer = first99 + "TAIL-beyond-99";
  WriteNative(Dir() + "one/A.TXT", RandomBytes(40000, 5));
  std::string notice = "longer than 99 characters; only its first 99 are used";

  Outcome packed = Tool("pack -o " + Dir() + "long.exe --launch A.TXT --stub " + Stub() +
                        " --encrypt --password-file " + PasswordFile("long.txt", longer + "\n") + " " + Dir() + "one");
  ASSERT_EQ(packed.Exit, 0) << packed.Both();
  EXPECT_NE(packed.Err.find(notice), std::string::npos) << packed.Err;
  EXPECT_EQ(Shell("unzip -P " + first99 + " -tq " + Dir() + "long.exe").Exit, 0);

  struct Case {
    std::string Password;
    bool Noticed;
  };
  const Case cases[] = {{longer, true}, {first99, false}, {first99 + "x", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Password.size());
    std::string out = Dir() + "out" + std::to_string(c.Password.size());
    Outcome extracted = Tool("extract " + Dir() + "long.exe " + out + " --password " + c.Password);
    EXPECT_EQ(extracted.Exit, 0) << extracted.Both();
    EXPECT_EQ(extracted.Err.find(notice) != std::string::npos, c.Noticed) << extracted.Err;
    EXPECT_EQ(extracted.Both().find(first99), std::string::npos) << "a password was printed";
    EXPECT_TRUE(ReadNative(out + "/A.TXT") == RandomBytes(40000, 5));
  }
  Outcome short98 = Tool("test " + Dir() + "long.exe --password " + first99.substr(0, 98));
  EXPECT_EQ(short98.Exit, 2) << short98.Both();
  EXPECT_EQ(short98.Err.find(notice), std::string::npos);
}

// pack reads its arguments into strings that could not be wiped, so it takes a password only
// from the terminal or a file; a password file without --encrypt is a mistake too.
TEST_F(PasswordToolTest, PackRefusesAPasswordOnTheCommandLine) {
  WriteNative(Dir() + "one/A.TXT", "a");
  std::string base = "pack -o " + Dir() + "p.exe --launch A.TXT --stub " + Stub() + " ";
  Outcome inline_ = Tool(base + "--encrypt --password visible " + Dir() + "one");
  EXPECT_EQ(inline_.Exit, 1);
  EXPECT_NE(inline_.Err.find("--password-file"), std::string::npos) << inline_.Both();
  EXPECT_EQ(inline_.Both().find("visible"), std::string::npos) << inline_.Both();
  Outcome unencrypted = Tool(base + "--password-file " + PasswordFile("pw.txt", "pw\n") + " " + Dir() + "one");
  EXPECT_EQ(unencrypted.Exit, 1);
  EXPECT_NE(unencrypted.Err.find("not --encrypt"), std::string::npos) << unencrypted.Both();
  EXPECT_FALSE(fs::exists(Dir() + "p.exe"));
}

// About one wrong password in 256 passes the check byte; the entry then decodes to bytes
// whose CRC is wrong. The tool names it with both possible causes, and goes on.
TEST_F(PasswordToolTest, WrongPasswordPastTheCheckByteIsACrcMismatch) {
  FixtureEntry secret;
  secret.Name = "secret.bin";
  secret.Data = RandomBytes(3000, 17);
  secret.Password = "right";
  FixtureEntry plain;
  plain.Name = "plain.txt";
  plain.Data = "plain";
  std::string package = Dir() + "pkg.exe";
  WriteNative(package, BuildPackage({secret, plain}).Bytes);

  // The engine in this process finds a password that passes the check byte.
  std::string passing;
  EngineStartup(Engine);
  ASSERT_EQ(OpenPackage(Engine, package.c_str()), 0) << Engine.Report.Message.Chars;
  for (int i = 0; i < 20000 && passing.empty(); ++i) {
    std::string candidate = "guess" + std::to_string(i);
    StoreRunArguments(Engine, "", candidate.c_str(), true, false, true, true, nullptr);
    ExtractRange(Engine, 0, 0);
    if (Engine.Report.Status == StatusOk && Engine.Run.SkipReason != SkipPassword) passing = candidate;
  }
  ClosePackage(Engine);
  EngineFinalise(Engine);
  ASSERT_FALSE(passing.empty());

  Outcome extracted = Tool("extract " + package + " " + Dir() + "out --password " + passing);
  EXPECT_EQ(extracted.Exit, 2) << extracted.Both();
  EXPECT_NE(extracted.Out.find("skipped secret.bin: CRC mismatch (or a wrong password)\n"), std::string::npos)
      << extracted.Both();
  EXPECT_FALSE(fs::exists(Dir() + "out/SECRET.BIN"));
  EXPECT_EQ(ReadNative(Dir() + "out/plain.txt"), "plain");
}

// An entry whose file cannot be written fails with the engine's message; it is not also
// named with a skip reason that the engine did not give (it is no CRC mismatch).
TEST_F(PasswordToolTest, FailedWriteIsReportedWithTheEnginesMessage) {
  FixtureEntry big;
  big.Name = "big.bin";
  big.Data = RandomBytes(200000, 3);
  std::string package = Dir() + "pkg.exe";
  WriteNative(package, BuildPackage({big}).Bytes);
  // Files of the extraction may not grow to the entry's size; with SIGXFSZ ignored, the write
  // that passes the limit fails instead of ending the process.
  Outcome limited = Shell("trap '' XFSZ; ulimit -f 128; " + std::string(QB_QUILLBOX) + " extract " + package + " " +
                          Dir() + "out");
  EXPECT_EQ(limited.Exit, 1) << limited.Both();
  EXPECT_NE(limited.Err.find("quillbox extract: entry big.bin: cannot write its file"), std::string::npos) << limited.Both();
  EXPECT_EQ(limited.Out.find("skipped big.bin"), std::string::npos) << limited.Both();
}

// pack --encrypt without a password file asks twice on the terminal with the echo off.
// Driven through a pseudo-terminal: what is typed never shows, two different answers make
// no package, and without any terminal the tool points to --password-file.
TEST_F(PasswordToolTest, PackAsksOnTheTerminalWithoutEcho) {
  WriteNative(Dir() + "one/A.TXT", "a file");
  struct Case {
    const char* First;
    const char* Second;
    int Exit;
  };
  const Case cases[] = {{"typed secret", "typed secret", 0}, {"typed secret", "typed other", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Second);
    std::string package = Dir() + "asked.exe";
    fs::remove(package);
    std::string stub = Stub(), folder = Dir() + "one";
    int terminal = -1;
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(QB_QUILLBOX, QB_QUILLBOX, "pack", "-o", package.c_str(), "--launch", "A.TXT", "--stub", stub.c_str(),
            "--encrypt", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string seen;
    // Reads the program's terminal output until wanted shows, the program ends, or 60 s pass.
    auto readUntil = [&](const std::string& wanted) {
      char buffer[512];
      while (seen.find(wanted) == std::string::npos) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) return false;
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<size_t>(n));
      }
      return true;
    };
    // A program that asks no more is ended, so that a failure here cannot hang the suite.
    struct EndChild {
      pid_t Pid;
      ~EndChild() {
        if (Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0) kill(Pid, SIGKILL);
      }
    } ender{child};
    ASSERT_TRUE(readUntil("Password: ")) << seen;
    ASSERT_EQ(write(terminal, c.First, strlen(c.First)), static_cast<ssize_t>(strlen(c.First)));
    ASSERT_EQ(write(terminal, "\n", 1), 1);
    ASSERT_TRUE(readUntil("Password again: ")) << seen;
    ASSERT_EQ(write(terminal, c.Second, strlen(c.Second)), static_cast<ssize_t>(strlen(c.Second)));
    ASSERT_EQ(write(terminal, "\n", 1), 1);
    readUntil("\x01never");  // everything up to the end of the program
    int status = 0;
    waitpid(child, &status, 0);
    ender.Pid = 0;
    close(terminal);
    EXPECT_EQ(ExitOf(status), c.Exit) << seen;
    EXPECT_EQ(seen.find("typed"), std::string::npos) << "echoed: " << seen;
    if (c.Exit == 0) {
      EXPECT_EQ(Shell("unzip -P 'typed secret' -tq " + package).Exit, 0);
    } else {
      EXPECT_NE(seen.find("the two passwords differ"), std::string::npos) << seen;
      EXPECT_FALSE(fs::exists(package));
    }
  }
  Outcome noTerminal = Shell("setsid -w " + std::string(QB_QUILLBOX) + " pack -o " + Dir() + "none.exe --launch A.TXT --stub " +
                             Stub() + " --encrypt " + Dir() + "one");
  EXPECT_EQ(noTerminal.Exit, 1) << noTerminal.Both();
  EXPECT_NE(noTerminal.Err.find("--password-file"), std::string::npos) << noTerminal.Both();
  EXPECT_FALSE(fs::exists(Dir() + "none.exe"));
}

}  // namespace
}  // namespace qbtest

// `quillbox test` and `quillbox extract` run as programs: exit codes, the names of skipped
// entries with their reasons, failures with the engine's message, and a packed tree that
// comes back byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/package_builder.h"
#include "tests/support/test_files.h"
#include "tests/support/test_stub.h"

namespace qbtest {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int Exit = -1;
  std::string Output;  // stdout and stderr together
};

// The tool with arguments, behind a tracer when wrapper is not empty.
Outcome RunToolUnder(const std::string& wrapper, const std::string& arguments) {
  Outcome o;
  std::string command = wrapper + (wrapper.empty() ? "" : " ") + QB_QUILLBOX + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) o.Output.append(buffer, n);
  int status = pclose(pipe);
  o.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

Outcome RunTool(const std::string& arguments) { return RunToolUnder("", arguments); }

// A fresh folder as a native path ending in '/'.
class ToolTest : public ::testing::Test {
 protected:
  std::string Dir() const {
    std::string p = temp_.Path();
    for (char& c : p)
      if (c == '\\') c = '/';
    return p;
  }
  std::string WritePackage(const std::vector<FixtureEntry>& entries, std::string* bytes = nullptr,
                           const FixtureOptions& options = {}) {
    BuiltPackage built = BuildPackage(entries, options);
    if (bytes != nullptr) *bytes = built.Bytes;
    std::string path = Dir() + "pkg.exe";
    std::ofstream(path, std::ios::binary) << built.Bytes;
    return path;
  }

 private:
  TempDir temp_;
};

std::string ReadNative(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ToolTest, FlippedByteIsNamedAsACrcSkip) {
  std::string data = RandomBytes(5000, 31);
  BuiltPackage built = BuildPackage({MakeEntry("a.txt", "first"), MakeEntry("docs/b.bin", data), MakeEntry("c.txt", "third")});
  size_t dataStart = built.LocalHeaderOffsets[1] + 30 + 10;
  built.Bytes[dataStart + 1234] ^= 0x01;
  std::string path = Dir() + "pkg.exe";
  std::ofstream(path, std::ios::binary) << built.Bytes;

  Outcome tested = RunTool("test " + path);
  EXPECT_EQ(tested.Exit, 2) << tested.Output;
  EXPECT_NE(tested.Output.find("skipped docs/b.bin: CRC mismatch"), std::string::npos) << tested.Output;
  EXPECT_EQ(tested.Output.find("skipped a.txt"), std::string::npos) << tested.Output;
  EXPECT_EQ(tested.Output.find('\r'), std::string::npos) << "no progress line off a terminal";
  EXPECT_FALSE(fs::exists(Dir() + "a.txt"));

  Outcome extracted = RunTool("extract " + path + " " + Dir() + "out");
  EXPECT_EQ(extracted.Exit, 2) << extracted.Output;
  EXPECT_NE(extracted.Output.find("skipped docs/b.bin: CRC mismatch"), std::string::npos);
  EXPECT_EQ(ReadNative(Dir() + "out/a.txt"), "first");
  EXPECT_EQ(ReadNative(Dir() + "out/c.txt"), "third");
  EXPECT_FALSE(fs::exists(Dir() + "out/DOCS/B.BIN"));
}

// Every file under root with its bytes, by relative path.
std::map<std::string, std::string> TreeWithContents(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root))
    tree[fs::relative(item.path(), root).string()] = item.is_directory() ? "<folder>" : ReadNative(item.path());
  return tree;
}

// test and extract on several threads: the same messages in the same order, the same summary,
// exit code and files as on one, for packages that verify, that have skipped entries in
// several stretches, and that end the run at a damaged header in the middle.
TEST_F(ToolTest, EveryNumberOfThreadsGivesTheSameOutcome) {
  struct Case {
    const char* Label;
    int Exit;
    int Damage;  // 0 none, 1 skipped entries, 2 a damaged local header at entry 25
  };
  const Case cases[] = {{"every entry verified", 0, 0}, {"entries skipped", 2, 1}, {"a damaged header", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // 48 entries of 100 KB, about 5 MB: several stretches of entries for the threads.
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 48; ++i) {
      FixtureEntry e = MakeEntry("d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin",
                                 RandomBytes(100000, static_cast<uint32_t>(i)) + std::string(2000, 'x'), i % 2 == 0 ? 0 : 8);
      if (c.Damage == 1 && i % 9 == 4) e.Crc = 1;
      if (c.Damage == 1 && i % 11 == 7) e.Password = "pw";
      if (c.Damage == 2 && i == 25) e.LocalSignature = 0x04034B51u;
      entries.push_back(e);
    }
    std::string path = WritePackage(entries);
    Outcome tested1 = RunTool("test --threads 1 " + path);
    Outcome extracted1 = RunTool("extract --threads 1 " + path + " " + Dir() + "one");
    EXPECT_EQ(tested1.Exit, c.Exit) << tested1.Output;
    EXPECT_EQ(extracted1.Exit, c.Exit) << extracted1.Output;
    std::map<std::string, std::string> one = TreeWithContents(Dir() + "one");
    if (c.Damage != 2) {
      EXPECT_EQ(one.size(), 48u + 5u - (c.Damage == 1 ? 8u : 0u));  // 48 files, 5 folders
    }
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      std::string n = std::to_string(threads);
      Outcome tested = RunTool("test --threads " + n + " " + path);
      EXPECT_EQ(tested.Exit, tested1.Exit);
      EXPECT_EQ(tested.Output, tested1.Output);
      std::string out = Dir() + "out" + n;
      Outcome extracted = RunTool("extract --threads " + n + " " + path + " " + out);
      EXPECT_EQ(extracted.Exit, extracted1.Exit);
      EXPECT_EQ(extracted.Output, extracted1.Output);
      if (c.Damage != 2) {
        EXPECT_TRUE(TreeWithContents(out) == one) << "the files differ";
      }
    }
    fs::remove_all(Dir() + "one");
    for (int threads : {2, 3, 8}) fs::remove_all(Dir() + "out" + std::to_string(threads));
  }
  EXPECT_NE(RunTool("test --threads 0 x").Exit, 0);
  EXPECT_NE(RunTool("test --threads 257 x").Exit, 0);
}

TEST_F(ToolTest, VerifiedPackageExitsZero) {
  std::string path = WritePackage({MakeEntry("a.txt", "first"), MakeEntry("docs/", ""), MakeEntry("docs/b.txt", "second")});
  Outcome tested = RunTool("test " + path);
  EXPECT_EQ(tested.Exit, 0) << tested.Output;
  EXPECT_EQ(("\n" + tested.Output).find("\nskipped "), std::string::npos) << tested.Output;
  Outcome flat = RunTool("extract " + path + " " + Dir() + "flat --flat");
  EXPECT_EQ(flat.Exit, 0) << flat.Output;
  EXPECT_EQ(ReadNative(Dir() + "flat/b.txt"), "second");
  EXPECT_FALSE(fs::exists(Dir() + "flat/DOCS"));
}

TEST_F(ToolTest, KeptFilesAndEncryptedEntriesAreNamed) {
  FixtureEntry secret = MakeEntry("secret.txt", "hidden");
  secret.Password = "pw";
  std::string path = WritePackage({MakeEntry("a.txt", "first"), secret});
  std::string out = Dir() + "out";
  Outcome first = RunTool("extract " + path + " " + out);
  EXPECT_EQ(first.Exit, 2) << first.Output;
  EXPECT_NE(first.Output.find("skipped secret.txt: encrypted"), std::string::npos) << first.Output;

  std::ofstream(out + "/a.txt", std::ios::binary) << "changed";
  Outcome keep = RunTool("extract " + path + " " + out + " --keep-existing");
  EXPECT_EQ(keep.Exit, 2) << keep.Output;
  EXPECT_NE(keep.Output.find("skipped a.txt: existing file kept"), std::string::npos) << keep.Output;
  EXPECT_EQ(ReadNative(out + "/a.txt"), "changed");
  Outcome newer = RunTool("extract " + path + " " + out + " --only-newer");
  EXPECT_NE(newer.Output.find("skipped a.txt: existing file kept"), std::string::npos) << newer.Output;
  Outcome replace = RunTool("extract " + path + " " + out);
  EXPECT_EQ(ReadNative(out + "/a.txt"), "first");
}

// A link already in the target folder is never written through, whatever the options: a
// folder link on the way (SUB -> outside) and a file link in the entry's place (X.TXT -> a
// file outside). Each such entry is named and skipped; the others are extracted.
TEST_F(ToolTest, ExtractNeverWritesThroughALinkInTheTarget) {
  // Upper-case names: the files on disk are spelt as they are stored, or in upper case.
  std::string path = WritePackage({MakeEntry("SUB/EVIL.TXT", "evil"), MakeEntry("SUB/DEEP/EVIL.TXT", "evil"),
                                   MakeEntry("X.TXT", "evil"), MakeEntry("OK.TXT", "fine")});
  struct Option {
    const char* Label;
    const char* Flags;
  };
  const Option options[] = {{"overwrite", ""}, {"keep existing", " --keep-existing"}, {"only newer", " --only-newer"}};
  for (const Option& option : options) {
    SCOPED_TRACE(option.Label);
    std::string outside = Dir() + "outside";
    std::string out = Dir() + "out";
    fs::remove_all(outside);
    fs::remove_all(out);
    fs::create_directories(outside);
    fs::create_directories(out);
    std::ofstream(outside + "/victim.txt", std::ios::binary) << "victim";
    fs::create_directory_symlink(outside, out + "/SUB");
    fs::create_symlink(outside + "/victim.txt", out + "/X.TXT");
    Outcome o = RunTool("extract " + path + " " + out + option.Flags);
    EXPECT_EQ(o.Exit, 2) << o.Output;
    for (const char* name : {"SUB/EVIL.TXT", "SUB/DEEP/EVIL.TXT", "X.TXT"})
      EXPECT_NE(o.Output.find(std::string("skipped ") + name + ": cannot extract through a link"), std::string::npos)
          << name << "\n" << o.Output;
    EXPECT_EQ(ReadNative(outside + "/victim.txt"), "victim");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << "outside gained files";
    EXPECT_TRUE(fs::is_symlink(out + "/X.TXT"));
    EXPECT_EQ(ReadNative(out + "/OK.TXT"), "fine");
  }
}

TEST_F(ToolTest, EngineFailuresExitOneWithTheMessage) {
  FixtureEntry bad = MakeEntry("b.txt", "b");
  bad.LocalSignature = 0;
  std::string path = WritePackage({MakeEntry("a.txt", "a"), bad});
  Outcome damaged = RunTool("test " + path);
  EXPECT_EQ(damaged.Exit, 1);
  EXPECT_NE(damaged.Output.find("quillbox test: entry b.txt: damaged"), std::string::npos) << damaged.Output;
  // No summary that reads like a success beside the failure.
  EXPECT_NE(damaged.Output.find("tested 1 of 2 entries before the failure"), std::string::npos) << damaged.Output;

  path = WritePackage({MakeEntry("../escape.txt", "out")});
  Outcome escaped = RunTool("extract " + path + " " + Dir() + "inside");
  EXPECT_EQ(escaped.Exit, 1);
  EXPECT_NE(escaped.Output.find("quillbox extract: entry ../escape.txt: its path leads out of the target folder"),
            std::string::npos)
      << escaped.Output;
  EXPECT_FALSE(fs::exists(Dir() + "ESCAPE.TXT"));

  Outcome missing = RunTool("test " + Dir() + "nothing.exe");
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_NE(missing.Output.find("quillbox test: cannot open " + Dir() + "nothing.exe: No such file or directory"),
            std::string::npos)
      << missing.Output;
  // The engine's own words never reach the user.
  for (const Outcome* o : {&damaged, &escaped, &missing}) EXPECT_EQ(o->Output.find('!'), std::string::npos) << o->Output;
}

// `test` says what an extraction would do: a name that extract refuses fails the test too,
// with the same reason.
TEST_F(ToolTest, TestRefusesTheNamesThatExtractRefuses) {
  struct Case {
    const char* Name;
    const char* Reason;
  };
  for (const Case& c : {Case{"../escape.txt", "its path leads out of the target folder"},
                        Case{"c:/x.txt", "begins with a drive"}, Case{"a:b", "begins with a drive"},
                        Case{"docs/con.txt", "reserves CON"}, Case{"aux", "reserves AUX"},
                        Case{"name.", "dot"}, Case{"name ", "blank"},
                        Case{"q?.txt", "does not allow"}, Case{"a*b.txt", "does not allow"},
                        Case{"a\"b.txt", "does not allow"}, Case{"a<b.txt", "does not allow"},
                        Case{"a>b.txt", "does not allow"}, Case{"a|b.txt", "does not allow"},
                        Case{"tab\there.txt", "control character"}}) {
    SCOPED_TRACE(c.Name);
    std::string path = WritePackage({MakeEntry("a.txt", "a"), MakeEntry(c.Name, "x")});
    Outcome tested = RunTool("test " + path);
    EXPECT_EQ(tested.Exit, 1) << tested.Output;
    std::string shown = c.Name;  // as the tool prints it: control characters escaped
    if (size_t tab = shown.find('\t'); tab != std::string::npos) shown.replace(tab, 1, "\\x09");
    EXPECT_NE(tested.Output.find("quillbox test: entry " + shown + ": "), std::string::npos) << tested.Output;
    EXPECT_NE(tested.Output.find(c.Reason), std::string::npos) << tested.Output;
    Outcome extracted = RunTool("extract " + path + " " + Dir() + "out");
    EXPECT_EQ(extracted.Exit, 1) << extracted.Output;
    EXPECT_NE(extracted.Output.find(c.Reason), std::string::npos) << extracted.Output;
  }
}

// Two entries on one file: what list shows would not be what runs, so list, test and extract
// call the package damaged, naming both.
TEST_F(ToolTest, EntriesOnOneFileMakeThePackageDamaged) {
  std::string path = WritePackage({MakeEntry("bin/setup.exe", "MZ"), MakeEntry("bin//setup.exe", "MZ other")});
  for (const std::string& command : {"list " + path, "test " + path, "extract " + path + " " + Dir() + "out"}) {
    SCOPED_TRACE(command);
    Outcome outcome = RunTool(command);
    EXPECT_EQ(outcome.Exit, 1) << outcome.Output;
    EXPECT_NE(outcome.Output.find("Two entries would be one file: bin/setup.exe and bin//setup.exe"), std::string::npos)
        << outcome.Output;
  }
  EXPECT_FALSE(fs::exists(Dir() + "out/bin/setup.exe"));
}

// The launcher calls a package damaged when its launch index names no entry, a folder, or a
// path that leads out of the private folder; list and test say so, and exit 1.
TEST_F(ToolTest, ListAndTestRefuseALaunchEntryTheLauncherRefuses) {
  struct Case {
    const char* Label;
    std::vector<FixtureEntry> Entries;
    uint16_t LaunchIndex;
  };
  const Case cases[] = {
      {"the index after the last entry", {MakeEntry("a.txt", "a"), MakeEntry("run.exe", "MZ")}, 2},
      {"the highest index", {MakeEntry("a.txt", "a"), MakeEntry("run.exe", "MZ")}, 0xFFFF},
      {"no entries at all", {}, 0},
      {"a folder", {MakeEntry("docs/", ""), MakeEntry("docs/run.exe", "MZ")}, 0},
      {"a way out", {MakeEntry("a.txt", "a"), MakeEntry("../../run.exe", "MZ")}, 1},
      {"a device", {MakeEntry("a.txt", "a"), MakeEntry("bin/nul.exe", "MZ")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    FixtureOptions options;
    options.LaunchIndex = c.LaunchIndex;
    std::string path = WritePackage(c.Entries, nullptr, options);
    for (const char* command : {"list ", "test "}) {
      Outcome o = RunTool(command + path);
      EXPECT_EQ(o.Exit, 1) << command << o.Output;
      EXPECT_NE(o.Output.find("The package structure is damaged"), std::string::npos) << command << o.Output;
    }
  }
  FixtureOptions sound;
  sound.LaunchIndex = 1;
  std::string path = WritePackage({MakeEntry("a.txt", "a"), MakeEntry("bin/run.exe", "MZ")}, nullptr, sound);
  for (const char* command : {"list ", "test "}) {
    Outcome o = RunTool(command + path);
    EXPECT_EQ(o.Exit, 0) << command << o.Output;
    EXPECT_EQ(o.Output.find("damaged"), std::string::npos) << command << o.Output;
  }
}

// What strace saw the tool do with one file: the read calls, the bytes they returned, and the
// seeks.
struct FileTraffic {
  int Reads = 0;
  int64_t Bytes = 0;
  int Seeks = 0;
};

// Runs the tool under strace, which names each call's file (-y), and sums the calls on
// `file`. False when strace is missing or may not trace here.
bool TraceTool(const std::string& arguments, const std::string& file, const std::string& log, FileTraffic& traffic,
               Outcome& outcome) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) return false;
  // A sanitizer's leak check cannot run under a tracer; the rest of it can.
  outcome = RunToolUnder("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -qq -y -e "
                         "trace=read,pread64,readv,lseek,_llseek -o " + log,
                         arguments);
  std::ifstream in(log);
  std::string line;
  std::string tag = "<" + file + ">";
  while (std::getline(in, line)) {
    size_t open = line.find('(');
    // The first argument is the file: "read(3</path>, ...".
    if (open == std::string::npos) continue;
    size_t angle = line.find('<', open);
    if (angle == std::string::npos || line.compare(angle, tag.size(), tag) != 0) continue;
    std::string call = line.substr(0, open);
    size_t equals = line.rfind(" = ");
    long long result = equals == std::string::npos ? -1 : std::atoll(line.c_str() + equals + 3);
    if (call == "lseek" || call == "_llseek") {
      traffic.Seeks += 1;
    } else if (result >= 0) {
      traffic.Reads += 1;
      traffic.Bytes += result;
    }
  }
  return true;
}

// test and extract read the package once, front to back, whatever the number of entries:
// restarting the run for each entry would read a buffer's worth per entry. The engine reads
// the directory on its own when it opens the package; the names of skipped entries cost
// one more reading of it, and nothing when every entry verified.
TEST_F(ToolTest, TestAndExtractReadThePackageOnce) {
  struct Case {
    const char* Label;
    bool SomeEncrypted;
    int Exit;
    const char* Summary;
    int64_t MostBytesPerHundred;  // of the package's size
  };
  const Case cases[] = {
      {"every entry verified", false, 0, "3000 of 3000 entries, ", 125},
      {"some entries skipped", true, 2, "2996 of 3000 entries, 4 skipped, ", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<FixtureEntry> entries;
    for (int i = 0; i < 3000; ++i) {
      FixtureEntry e = MakeEntry("d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".txt",
                             "entry " + std::to_string(i) + " " +
                                 std::string(static_cast<size_t>(i % 90), static_cast<char>('a' + i % 26)));
      e.Method = i % 3 == 0 ? 0 : 8;
      if (c.SomeEncrypted && i % 700 == 350) e.Password = "pw";
      entries.push_back(e);
    }
    std::string bytes;
    std::string path = WritePackage(entries, &bytes);
    for (const std::string& command : {"test " + path, "extract " + path + " " + Dir() + "out"}) {
      SCOPED_TRACE(command);
      FileTraffic traffic;
      Outcome o;
      if (!TraceTool(command, path, Dir() + "strace.log", traffic, o)) GTEST_SKIP() << "strace cannot run here";
      EXPECT_EQ(o.Exit, c.Exit) << o.Output;
      EXPECT_NE(o.Output.find(c.Summary), std::string::npos) << o.Output;
      if (c.SomeEncrypted) {
        EXPECT_NE(o.Output.find("skipped d0/f350.txt: encrypted"), std::string::npos) << o.Output;
        EXPECT_NE(o.Output.find("skipped d4/f2450.txt: encrypted"), std::string::npos) << o.Output;
      }
      EXPECT_GT(traffic.Bytes, 0);
      EXPECT_LE(traffic.Bytes * 100, static_cast<int64_t>(bytes.size()) * c.MostBytesPerHundred)
          << "of " << bytes.size() << " bytes";
      EXPECT_LT(traffic.Seeks, 100);
    }
    fs::remove_all(Dir() + "out");
  }
}

// The system calls that name the package or a file or folder below `out` (by path, or by a
// descriptor that strace -y shows with its path), from the first one on the package to the
// close of the last output file; without output files (a test), to the package's close. The
// calls before the package (the preparation of the target folder) and those that name
// neither (the locale, the time zone, stdout) are not counted. Each counted line, as strace
// wrote it. False when strace is missing or may not trace here.
bool TraceCallsOnPackage(const std::string& arguments, const std::string& package, const std::string& out,
                         const std::string& log, std::vector<std::string>& calls, Outcome& outcome) {
  if (std::system("strace -o /dev/null true > /dev/null 2>&1") != 0) return false;
  outcome = RunToolUnder("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -qq -y -s 4096 -o " + log,
                         arguments);
  std::ifstream in(log);
  std::string line;
  std::vector<std::string> seen;
  size_t last = 0;  // one past the last close that ends the count
  while (std::getline(in, line)) {
    // A file is named by a path argument ("path") or by a descriptor (3<path>); the tool's
    // own start, and a sanitizer's read of its command line, only carry the path as text.
    bool onPackage = line.find('"' + package + '"') != std::string::npos ||
                     line.find('<' + package + '>') != std::string::npos;
    bool onOutput = !out.empty() && (line.find('"' + out) != std::string::npos || line.find('<' + out) != std::string::npos);
    if (line.rfind("execve(", 0) == 0) continue;
    if (seen.empty() && !onPackage) continue;
    if (!onPackage && !onOutput) continue;
    seen.push_back(line);
    bool closes = line.rfind("close(", 0) == 0;
    if (closes && (onOutput || out.empty())) last = seen.size();
  }
  calls.assign(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(last));
  return true;
}

// One package of one 100-byte entry takes few system calls: each one the package, its output
// file and the checks on them need, and no call made twice for one answer (a second look at
// a file the last call looked at, an error code nobody asks for, a seek to where the file
// already is). Counted as TraceCallsOnPackage says; each limit is what the work needs.
TEST_F(ToolTest, OneSmallEntryTakesFewSystemCalls) {
  std::string path = WritePackage({MakeEntry("a.txt", RandomBytes(100, 7))});
  std::string out = Dir() + "out";
  fs::create_directories(out);
  struct Case {
    std::string Command;
    std::string Out;
    size_t Most;
  };
  // test: the type check, the open (a look and the open), the tail (its size and one read,
  // which holds the entry too), the close. extract: the same up to the tail, then the link
  // check, the file's open, its lock (the share mode), the write, the time, the close.
  const Case cases[] = {
      {"test " + path, "", 6},
      {"extract " + path + " " + out, out, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    std::vector<std::string> calls;
    Outcome o;
    if (!TraceCallsOnPackage(c.Command, path, c.Out, Dir() + "calls.log", calls, o))
      GTEST_SKIP() << "strace cannot run here";
    ASSERT_EQ(o.Exit, 0) << o.Output;
    std::string listed;
    for (const std::string& call : calls) listed += call + "\n";
    EXPECT_LE(calls.size(), c.Most) << listed;
    EXPECT_GE(calls.size(), 4u) << "the count found the calls: " << listed;
  }
}

// A tree of upper-case names (extracted names are canonical upper case) packed by the tool
// and extracted again.
TEST_F(ToolTest, PackedTreeComesBackByteForByte) {
  fs::path tree = Dir() + "TREE";
  fs::create_directories(tree / "DOCS" / "EMPTY");
  fs::create_directories(tree / "DATA" / "DEEP");
  std::ofstream(tree / "README.TXT", std::ios::binary) << "read me\n";
  std::ofstream(tree / "DOCS" / "BIG.BIN", std::ios::binary) << RandomBytes(200000, 41);
  std::ofstream(tree / "DATA" / "DEEP" / "ZERO.DAT", std::ios::binary) << "";
  std::ofstream(tree / "DATA" / "TEXT.TXT", std::ios::binary) << std::string(150000, 'x') + RandomBytes(70000, 42);
  std::string stub = Dir() + "stub.bin";
  std::ofstream(stub, std::ios::binary) << TestStub();
  for (const char* mode : {"--store", "--level 6"}) {
    SCOPED_TRACE(mode);
    std::string package = Dir() + "tree.exe";
    Outcome packed = RunTool("pack -o " + package + " --launch README.TXT --stub " + stub + " " + mode + " " +
                         tree.string());
    ASSERT_EQ(packed.Exit, 0) << packed.Output;
    std::string out = Dir() + "copy/" + (mode[2] == 's' ? "stored" : "deflated");
    Outcome extracted = RunTool("extract " + package + " " + out);
    ASSERT_EQ(extracted.Exit, 0) << extracted.Output;
    std::vector<std::string> original, copy;
    for (const auto& e : fs::recursive_directory_iterator(tree)) original.push_back(fs::relative(e.path(), tree).string());
    for (const auto& e : fs::recursive_directory_iterator(out)) copy.push_back(fs::relative(e.path(), out).string());
    std::sort(original.begin(), original.end());
    std::sort(copy.begin(), copy.end());
    EXPECT_EQ(copy, original);
    for (const std::string& name : original)
      if (fs::is_regular_file(tree / name)) {
        EXPECT_TRUE(ReadNative(out + "/" + name) == ReadNative(tree / name)) << name;
      }
  }
}

// pack compresses its files on several threads at once and writes them in the walk's
// order: the package is the same byte for byte on one thread or many, deflated or stored,
// whichever file finishes first. Sizes vary so that short files overtake long ones.
TEST_F(ToolTest, PackIsTheSameOnAnyNumberOfThreads) {
  fs::path tree = Dir() + "TREE";
  for (int i = 0; i < 120; ++i) {
    fs::path folder = tree / ("D" + std::to_string(i % 7)) / (i % 3 == 0 ? "SUB" : "");
    fs::create_directories(folder);
    std::string bytes;
    if (i % 5 == 0) bytes = RandomBytes(static_cast<size_t>(i) * 311, static_cast<uint32_t>(i));
    else
      for (int k = 0; bytes.size() < static_cast<size_t>(i * i * 9); ++k) bytes += "line " + std::to_string(k * i % 977) + "\n";
    std::ofstream(folder / ("F" + std::to_string(i) + ".TXT"), std::ios::binary) << bytes;
  }
  std::string large;  // several of the writer's steps through zlib
  for (int k = 0; large.size() < 3500000; ++k) large += "row " + std::to_string(k % 50021) + " of the large file\n";
  std::ofstream(tree / "D3" / "LARGE.TXT", std::ios::binary) << large;
  fs::create_directories(tree / "EMPTY");
  std::ofstream(tree / "EMPTY.DAT", std::ios::binary) << "";
  std::string stub = Dir() + "stub.bin";
  std::ofstream(stub, std::ios::binary) << TestStub();
  for (const char* mode : {"--level 9", "--store"}) {
    SCOPED_TRACE(mode);
    std::string one;
    for (const char* threads : {"--threads 1", "--threads 3", "--threads 16", ""}) {
      SCOPED_TRACE(threads);
      std::string package = Dir() + "threads.exe";
      Outcome packed = RunTool("pack -o " + package + " --launch EMPTY.DAT --stub " + stub + " " + mode + " " +
                               threads + " " + tree.string());
      ASSERT_EQ(packed.Exit, 0) << packed.Output;
      EXPECT_EQ(packed.Output.find('\r'), std::string::npos) << "no progress line off a terminal";
      std::string bytes = ReadNative(package);
      if (one.empty()) {
        one = bytes;
        Outcome tested = RunTool("test " + package);
        EXPECT_EQ(tested.Exit, 0) << tested.Output;
        EXPECT_NE(tested.Output.find("tested 137 of 137 entries, "), std::string::npos) << tested.Output;
      } else {
        EXPECT_TRUE(bytes == one) << "differs from the package packed on one thread";
      }
    }
  }
}

// Runs the tool with its output on a pseudo-terminal; what it wrote there, with the
// terminal's "\r\n" for each line end. Gives up after 60 s of silence.
Outcome RunToolOnTerminal(const std::vector<std::string>& arguments) {
  Outcome o;
  std::vector<char*> argv{const_cast<char*>(QB_QUILLBOX)};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return o;
  if (child == 0) {
    execv(QB_QUILLBOX, argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;  // the program closed the terminal: it ended
    o.Output.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == 0) kill(child, SIGKILL);
  waitpid(child, &status, 0);
  close(terminal);
  o.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// On a terminal pack, test and extract draw a progress line ("\rtesting:  42%") and blank
// it out again before their last line; off a terminal the tests above see no '\r' at all.
TEST_F(ToolTest, ProgressLineOnATerminalOnly) {
  fs::create_directories(Dir() + "TREE/DOCS");
  for (int i = 0; i < 40; ++i)
    std::ofstream(Dir() + "TREE/DOCS/F" + std::to_string(i) + ".TXT", std::ios::binary)
        << RandomBytes(20000, static_cast<uint32_t>(i)) + std::string(30000, 'q');
  std::string stub = Dir() + "stub.bin";
  std::ofstream(stub, std::ios::binary) << TestStub();
  std::string package = Dir() + "shown.exe";
  struct Case {
    std::vector<std::string> Arguments;
    const char* Verb;
    const char* Last;
  };
  const Case cases[] = {
      {{"pack", "-o", package, "--launch", "DOCS/F0.TXT", "--stub", stub, Dir() + "TREE"}, "packing", "41 entries"},
      {{"test", package}, "testing", "tested 41 of 41 entries"},
      {{"extract", package, Dir() + "OUT"}, "extracting", "extracted 41 of 41 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Verb);
    Outcome o = RunToolOnTerminal(c.Arguments);
    EXPECT_EQ(o.Exit, 0) << o.Output;
    size_t line = o.Output.find(std::string("\r") + c.Verb + ": ");
    size_t cleared = o.Output.rfind(std::string("\r") + std::string(std::strlen(c.Verb) + 6, ' ') + "\r");
    size_t last = o.Output.find(c.Last);
    ASSERT_NE(line, std::string::npos) << o.Output;
    ASSERT_NE(cleared, std::string::npos) << o.Output;
    ASSERT_NE(last, std::string::npos) << o.Output;
    EXPECT_LT(line, cleared);
    EXPECT_LT(cleared, last);
    EXPECT_EQ(o.Output.find('%', cleared), std::string::npos) << "nothing drawn after the line was cleared";
  }
}

}  // namespace
}  // namespace qbtest

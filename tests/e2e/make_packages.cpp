// Makes the end-to-end test packages from the launcher program and the probe with the
// fixture builder. Each package's REPORT.LOC tells the probe where its report goes.
// Usage: make_packages OUTFOLDER STUB PROBE REPORTFOLDER (folders end with a backslash)
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/package_builder.h"

namespace {

using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: make_packages OUTFOLDER STUB PROBE REPORTFOLDER\n");
    return 2;
  }
  std::string out = argv[1];
  std::string stub = ReadFile(argv[2]);
  std::string probe = ReadFile(argv[3]);
  std::string reports = argv[4];
  if (stub.empty() || probe.empty()) {
    fprintf(stderr, "make_packages: cannot read the stub or the probe\n");
    return 2;
  }
  auto location = [&](const std::string& name, const std::string& extra = "") {
    return reports + name + ".txt\r\n" + extra;
  };

  struct TPackage {
    std::string Name;
    std::vector<FixtureEntry> Entries;
    uint16_t Options;
    uint16_t LaunchIndex;
  };
  FixtureEntry encrypted = MakeEntry("setup.exe", probe, 8);
  encrypted.Password = "not given";
  // Encrypted launch entries that are no program: a batch file, and a document whose type
  // opens with the probe. Neither may start anything.
  FixtureEntry encryptedBatch = MakeEntry("install.bat", "@echo off\r\necho ran>\"" + reports + "encbat.txt\"\r\n", 8);
  encryptedBatch.Password = "not given";
  FixtureEntry encryptedDocument = MakeEntry("Manual.qbt", "a note", 8);
  encryptedDocument.Password = "not given";
  FixtureEntry broken = MakeEntry("broken.txt", "never written", 8);
  broken.LocalSignature = 0x04034B51;
  // Damaged data: a CRC that does not match, and a final block of the reserved type 3 (the
  // engine passes over either entry as damaged).
  FixtureEntry badCrc = MakeEntry("data/sub/bad.txt", std::string(4000, 'c'), 8);
  badCrc.Crc = 0x12345678;
  FixtureEntry badLaunch = MakeEntry("setup.exe", probe, 8);
  badLaunch.Crc = 0;
  FixtureEntry badBlock = MakeEntry("data/block.bin", "never decoded", 8);
  badBlock.Compressed = std::string("\x07\0\0\0", 4);
  // The central directory's name climbs out of the private directory; the local header's
  // stays inside.
  FixtureEntry traversal = MakeEntry("..\\..\\..\\outside\\run.exe", probe, 8);
  traversal.LocalName = "run.exe";

  // Names in UTF-8 (flag bit 11) in many scripts, an emoji outside the Basic Multilingual
  // Plane, a combining accent, mixed letter case and a path of over 400 characters once
  // unpacked; the program's own name in mixed case. The probe opens each by its true name.
  std::string longFolder;
  for (char c = 'a'; c < 'g'; ++c) longFolder += std::string(50, c) + "/";
  const std::vector<std::string> unicodeNames = {
      "Caf\xC3\xA9 Men\xC3\xBC.txt",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.txt",
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E/\xE4\xB8\xAD\xE6\x96\x87.txt",
      "\xF0\x9F\x98\x80 emoji.dat",
      "e\xCC\x81 combining.txt",
      "MiXeD/CaSe.TxT",
      "long/" + longFolder + "deep-\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB-end.txt",
  };
  std::string opens;
  std::vector<FixtureEntry> unicodeEntries = {MakeEntry("Probe.exe", probe, 8)};
  for (const std::string& name : unicodeNames) {
    opens += "open=" + name + "\r\n";
    unicodeEntries.push_back(MakeEntry(name, "text of " + name, 8));
  }
  unicodeEntries.push_back(MakeEntry("report.loc", location("unicode", opens), 8));
  for (FixtureEntry& entry : unicodeEntries) entry.Flags = 0x0800;

  // A batch file that reports its arguments and ends with its own exit code.
  std::string batch = "@echo off\r\necho [%~1] [%~2] [%3]>\"" + reports + "batch.txt\"\r\nexit /b 9\r\n";

  std::vector<TPackage> packages = {
      {"basic", {MakeEntry("data/info.txt", "info", 8), MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("basic", "write=1\r\n"), 8)}, 0, 1},
      {"exit3", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("exit3", "exit=3\r\n"), 8)}, 0, 0},
      {"batch", {MakeEntry("data/info.txt", "info", 8), MakeEntry("run.bat", batch, 8)}, 0, 1},
      {"lingering", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("lingering", "sleep=6\r\n"), 8)}, 0, 0},
      {"confirm", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("confirm"), 8)}, 2, 0},
      {"blank", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("blank"), 8)}, 0, 0},
      {"subdir", {MakeEntry("readme.txt", "r", 8), MakeEntry("bin/probe.exe", probe, 8), MakeEntry("bin/report.loc", location("subdir"), 8)}, 0, 1},
      {"assoc", {MakeEntry("Notes.qbt", "a note", 8), MakeEntry("report.loc", location("assoc"), 8)}, 0, 0},
      {"noassoc", {MakeEntry("notes.qbz", "no program for this", 8), MakeEntry("report.loc", location("noassoc"), 8)}, 0, 0},
      {"settle", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("settle", "child=6\r\ndepth=2\r\n"), 8)}, 0, 0},
      {"encrypted", {MakeEntry("report.loc", location("encrypted"), 8), encrypted}, 0, 1},
      {"encbat", {MakeEntry("report.loc", location("encbat"), 8), encryptedBatch}, 0, 1},
      {"encdoc", {MakeEntry("report.loc", location("encdoc"), 8), encryptedDocument}, 0, 1},
      {"badextract", {MakeEntry("first.txt", "first", 8), broken, MakeEntry("setup.exe", probe, 8)}, 0, 2},
      {"badcrc", {MakeEntry("report.loc", location("badcrc"), 8), badCrc, MakeEntry("setup.exe", probe, 8)}, 0, 2},
      {"badlaunch", {MakeEntry("report.loc", location("badlaunch"), 8), MakeEntry("data/info.txt", "info", 8), badLaunch}, 0, 2},
      {"badblock", {MakeEntry("report.loc", location("badblock"), 8), MakeEntry("data/first.txt", "first", 8), badBlock,
                    MakeEntry("setup.exe", probe, 8)}, 0, 3},
      {"traversal", {MakeEntry("report.loc", location("traversal"), 8), traversal}, 0, 1},
      {"badindex", {MakeEntry("setup.exe", probe, 8)}, 0, 1},
      // Two entries on one file: the second would replace the program that list names.
      {"onefile", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("onefile"), 8), MakeEntry("Setup.EXE", "MZ", 0)}, 0, 0},
      // A launch entry that is no program at all: its start fails.
      {"emptyexe", {MakeEntry("report.loc", location("emptyexe"), 8), MakeEntry("setup.exe", "", 0)}, 0, 1},
      // Run from a folder, and with a temporary folder, outside the ANSI code page.
      {"intl", {MakeEntry("setup.exe", probe, 8), MakeEntry("report.loc", location("intl"), 8)}, 0, 0},
      {"unicode", unicodeEntries, 0, 0},
  };
  for (const TPackage& p : packages) {
    FixtureOptions options;
    options.Stub = stub;
    options.OptionWord = p.Options;
    options.LaunchIndex = p.LaunchIndex;
    std::string bytes = qbtest::BuildPackage(p.Entries, options).Bytes;
    std::ofstream(out + p.Name + ".exe", std::ios::binary) << bytes;
  }
  // Not a package at all: the program with garbage behind it.
  std::ofstream(out + "damaged.exe", std::ios::binary) << stub << std::string(300, '\x5A');
  return 0;
}

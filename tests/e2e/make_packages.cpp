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

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FixtureEntry Entry(const std::string& name, const std::string& data, uint16_t method = 8) {
  FixtureEntry e;
  e.Name = name;
  e.Data = data;
  e.Method = method;
  return e;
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
  FixtureEntry encrypted = Entry("setup.exe", probe);
  encrypted.Password = "not given";
  FixtureEntry broken = Entry("broken.txt", "never written");
  broken.LocalSignature = 0x04034B51;
  // Damaged data: a CRC that does not match (the engine passes over the entry), and a final
  // block of the reserved type 3 (the engine stops with a status).
  FixtureEntry badCrc = Entry("data/sub/bad.txt", std::string(4000, 'c'));
  badCrc.Crc = 0x12345678;
  FixtureEntry badLaunch = Entry("setup.exe", probe);
  badLaunch.Crc = 0;
  FixtureEntry badBlock = Entry("data/block.bin", "never decoded");
  badBlock.Compressed = std::string("\x07\0\0\0", 4);
  // The central directory's name climbs out of the private directory; the local header's
  // stays inside.
  FixtureEntry traversal = Entry("..\\..\\..\\outside\\run.exe", probe);
  traversal.LocalName = "run.exe";

  std::vector<TPackage> packages = {
      {"basic", {Entry("data/info.txt", "info"), Entry("setup.exe", probe), Entry("report.loc", location("basic"))}, 0, 1},
      {"confirm", {Entry("setup.exe", probe), Entry("report.loc", location("confirm"))}, 2, 0},
      {"blank", {Entry("setup.exe", probe), Entry("report.loc", location("blank"))}, 0, 0},
      {"subdir", {Entry("readme.txt", "r"), Entry("bin/probe.exe", probe), Entry("bin/report.loc", location("subdir"))}, 0, 1},
      {"assoc", {Entry("Notes.qbt", "a note"), Entry("report.loc", location("assoc"))}, 0, 0},
      {"noassoc", {Entry("notes.qbz", "no program for this"), Entry("report.loc", location("noassoc"))}, 0, 0},
      {"settle", {Entry("setup.exe", probe), Entry("report.loc", location("settle", "child=4\r\n"))}, 0, 0},
      {"encrypted", {Entry("report.loc", location("encrypted")), encrypted}, 0, 1},
      {"badextract", {Entry("first.txt", "first"), broken, Entry("setup.exe", probe)}, 0, 2},
      {"badcrc", {Entry("report.loc", location("badcrc")), badCrc, Entry("setup.exe", probe)}, 0, 2},
      {"badlaunch", {Entry("report.loc", location("badlaunch")), Entry("data/info.txt", "info"), badLaunch}, 0, 2},
      {"badblock", {Entry("report.loc", location("badblock")), Entry("data/first.txt", "first"), badBlock,
                    Entry("setup.exe", probe)}, 0, 3},
      {"traversal", {Entry("report.loc", location("traversal")), traversal}, 0, 1},
      {"badindex", {Entry("setup.exe", probe)}, 0, 1},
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

// Writes the seed corpora of the fuzz targets, made with the test fixture builder: packages
// that reach the engine's paths (stored, deflated, folders, data descriptor, encryption), the
// same behind the keep target's control block, and large inputs that cross the 32 KiB input
// refill and the end record's 64 KiB search window.
//   qb_fuzz_seeds inflate|package|keep <folder>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "sfxeng/zip_format.h"
#include "tests/support/package_builder.h"

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

namespace {

struct Seed {
  std::string Name;
  std::string Bytes;
};

// Short stub: the fuzzer mutates every byte, and the stub bytes are not what it should spend
// its time on. The first byte stays 'M' (the package target's option selector: the
// launcher's options).
FixtureOptions SmallStub() {
  FixtureOptions options;
  options.Stub = "MZ";
  return options;
}

// An entry whose CRC follows its data. Both decoders stop at the local header's size, so the
// size is written there as packagers for this engine do.
FixtureEntry Described(const std::string& name, const std::string& data, uint16_t method, bool signature = true) {
  FixtureEntry e = MakeEntry(name, data, method);
  e.DataDescriptor = true;
  e.DescriptorSignature = signature;
  e.LocalUncompressedSize = static_cast<int32_t>(data.size());
  return e;
}

FixtureEntry Dated(FixtureEntry e, uint16_t date, uint16_t time) {
  e.DosDate = date;
  e.DosTime = time;
  return e;
}

std::string Package(const std::vector<FixtureEntry>& entries, FixtureOptions options = SmallStub()) {
  return BuildPackage(entries, options).Bytes;
}

const std::string Text = "Quillbox fuzz seed: the quick brown fox jumps over the lazy dog. ";

std::string Repeated(int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += Text;
  return s;
}

// Text with incompressible stretches: its deflate stream is long, so decoding it crosses
// several input refills.
std::string Mixed(size_t size, uint32_t seed) {
  std::string s;
  while (s.size() < size) {
    s += Repeated(20);
    s += qbtest::RandomBytes(2000, seed++);
  }
  s.resize(size);
  return s;
}

std::vector<Seed> InflateSeeds() {
  return {
      {"large-mixed", qbtest::RawDeflate(Mixed(120000, 7), 6)},
      {"large-stored", qbtest::RawDeflate(qbtest::RandomBytes(100000, 11), 0)},
  };
}

std::vector<Seed> PackageSeeds() {
  const std::string repeated = Repeated(8);
  std::vector<Seed> seeds;
  seeds.push_back({"empty-package", Package({})});
  seeds.push_back({"stored", Package({MakeEntry("readme.txt", Text)})});
  seeds.push_back({"deflated", Package({MakeEntry("setup.exe", repeated, 8)})});
  {
    FixtureEntry fixed = MakeEntry("fixed.bin", "aaaaaaaaaabbbbbbbbbb", 8);
    fixed.Strategy = 4;  // Z_FIXED: a fixed-Huffman block
    seeds.push_back({"deflated-fixed", Package({fixed})});
  }
  seeds.push_back({"folders", Package({MakeEntry("docs/", ""), MakeEntry("docs/images/logo.bmp", "BM\x01\x02", 0),
                                       MakeEntry("docs/manual.txt", repeated, 8)})});
  seeds.push_back({"data-descriptor", Package({Described("described.txt", repeated, 8),
                                               Described("bare.txt", Text, 0, false)})});
  {
    FixtureEntry secret = MakeEntry("secret.txt", Text, 0);
    secret.Password = "fuzz";
    FixtureEntry packed = Described("packed.txt", repeated, 8);
    packed.Password = "fuzz";
    FixtureEntry wrong = MakeEntry("wrong.txt", Text, 0);
    wrong.Password = "other";
    seeds.push_back({"encrypted", Package({secret, packed, wrong})});
  }
  {
    FixtureOptions options = SmallStub();
    options.ArchiveComment = "comment";
    options.OptionWord = 2;
    options.LaunchIndex = 1;
    seeds.push_back({"commented-confirm", Package({MakeEntry("a.txt", "a"), MakeEntry("b.txt", "b", 8)}, options)});
  }
  {
    FixtureEntry bad = MakeEntry("badcrc.txt", Text, 0);
    bad.Crc = 0x12345678u;
    seeds.push_back({"bad-crc", Package({bad, MakeEntry("next.txt", "next")})});
  }
  seeds.push_back({"old-method", Package({MakeEntry("shrunk.txt", Text, 1)})});
  // Entries larger than the input buffer: the stored copier and the decoder refill mid-entry,
  // and the package is longer than the end record's search window.
  {
    FixtureOptions options = SmallStub();
    options.ArchiveComment = "a comment, so that the end record is searched for";
    seeds.push_back({"large-entries", Package({MakeEntry("random.bin", qbtest::RandomBytes(40000, 3), 0),
                                               MakeEntry("mixed.txt", Mixed(90000, 5), 8),
                                               MakeEntry("after.txt", Text, 8)},
                                              options)});
  }
  // The longest comment there can be: the end record starts the search window.
  {
    FixtureOptions options = SmallStub();
    options.ArchiveComment = std::string(65535 - 22, 'c');
    seeds.push_back({"longest-comment", Package({MakeEntry("readme.txt", Text, 8)}, options)});
  }
  return seeds;
}

// The keep target's control block (fuzz/keep_fuzz.cpp): options, the folder mask, and per
// entry the prepared file's time in 2-second steps after the entry's (0x7FFF: none).
std::string Control(uint8_t options, uint8_t folders, const std::vector<int16_t>& steps) {
  std::string c;
  c.push_back(static_cast<char>(options));
  c.push_back(static_cast<char>(folders));
  for (size_t i = 0; i < 6; ++i) {
    int16_t s = i < steps.size() ? steps[i] : 0x7FFF;
    AppendLe16(c, static_cast<uint16_t>(s));
  }
  return c;
}

std::vector<Seed> KeepSeeds() {
  constexpr uint8_t Keep = 0, Newer = 1, FolderNames = 2, PerEntry = 8;
  const std::string repeated = Repeated(8);
  FixtureEntry secret = MakeEntry("secret.txt", Text, 0);
  secret.Password = "fuzz";
  const std::string mixed = Package({MakeEntry("readme.txt", Text), MakeEntry("setup.exe", repeated, 8),
                                     MakeEntry("docs/manual.txt", repeated, 8), secret,
                                     Described("described.txt", repeated, 8)});
  // Dates that do not convert (month 0, February 31) beside an ordinary one.
  const std::string dates = Package({Dated(MakeEntry("month0.txt", Text), 0x5A01, 0x6000),
                                     Dated(MakeEntry("feb31.txt", Text, 8), 0x5A5F, 0x6000),
                                     Dated(MakeEntry("y2000.txt", Text), 0x2821, 0x0000)});
  FixtureEntry bad = MakeEntry("badcrc.txt", Text, 0);
  bad.Crc = 0x12345678u;
  const std::string failing = Package({bad, MakeEntry("next.txt", "next")});
  const std::string large = Package({MakeEntry("random.bin", qbtest::RandomBytes(40000, 3), 0),
                                     MakeEntry("mixed.txt", Mixed(60000, 5), 8)});
  return {
      {"keep-mixed", Control(Keep, 0, {0, -1, 1, 0, 0}) + mixed},
      {"keep-mixed-per-entry", Control(Keep | FolderNames | PerEntry, 0, {0, -1, 1, 0, 0}) + mixed},
      {"newer-mixed", Control(Newer, 0, {-1, 0, 1, -1, -1}) + mixed},
      {"newer-mixed-per-entry", Control(Newer | FolderNames | PerEntry, 0, {-1, 0, 1, -1, 1}) + mixed},
      {"newer-folders", Control(Newer | PerEntry, 0x05, {-1, -1, 0}) + mixed},
      {"keep-folders", Control(Keep | PerEntry, 0x02, {0, 0}) + mixed},
      {"newer-dates", Control(Newer | PerEntry, 0, {-1, 1, -1}) + dates},
      {"keep-dates", Control(Keep | PerEntry, 0, {-1, 1, -1}) + dates},
      {"newer-failing", Control(Newer | PerEntry, 0, {-1, -1}) + failing},
      {"newer-large", Control(Newer, 0, {-1, 1}) + large},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s inflate|package|keep <folder>\n", argv[0]);
    return 2;
  }
  std::vector<Seed> seeds;
  if (strcmp(argv[1], "inflate") == 0) {
    seeds = InflateSeeds();
  } else if (strcmp(argv[1], "package") == 0) {
    seeds = PackageSeeds();
  } else if (strcmp(argv[1], "keep") == 0) {
    seeds = KeepSeeds();
  } else {
    fprintf(stderr, "unknown target %s\n", argv[1]);
    return 2;
  }
  for (const Seed& seed : seeds) {
    std::string path = std::string(argv[2]) + "/" + seed.Name;
    std::ofstream out(path, std::ios::binary);
    out << seed.Bytes;
    if (!out) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

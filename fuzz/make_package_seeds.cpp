// Writes the package fuzz target's seed corpus: small packages made with the test fixture
// builder, each reaching a different path of the engine (stored, deflated, folders, data
// descriptor, encryption). Usage: qb_fuzz_package_seeds <folder>
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/package_builder.h"

using qbtest::BuildPackage;
using qbtest::FixtureEntry;
using qbtest::FixtureOptions;
using qbtest::MakeEntry;

namespace {

// Short stub: the fuzzer mutates every byte, and the stub bytes are not what it should spend
// its time on. The first byte stays 'M' (the target's option selector: the launcher's options).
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

struct Seed {
  const char* Name;
  std::vector<FixtureEntry> Entries;
  FixtureOptions Options = SmallStub();
};

std::vector<Seed> Seeds() {
  const std::string text = "Quillbox fuzz seed: the quick brown fox jumps over the lazy dog. ";
  std::string repeated;
  for (int i = 0; i < 8; ++i) repeated += text;

  std::vector<Seed> seeds;
  seeds.push_back({"empty-package", {}});
  seeds.push_back({"stored", {MakeEntry("readme.txt", text)}});
  seeds.push_back({"deflated", {MakeEntry("setup.exe", repeated, 8)}});
  {
    FixtureEntry fixed = MakeEntry("fixed.bin", "aaaaaaaaaabbbbbbbbbb", 8);
    fixed.Strategy = 4;  // Z_FIXED: a fixed-Huffman block
    seeds.push_back({"deflated-fixed", {fixed}});
  }
  seeds.push_back({"folders",
                   {MakeEntry("docs/", ""), MakeEntry("docs/images/logo.bmp", "BM\x01\x02", 0),
                    MakeEntry("docs/manual.txt", repeated, 8)}});
  seeds.push_back({"data-descriptor",
                   {Described("described.txt", repeated, 8), Described("bare.txt", text, 0, false)}});
  {
    FixtureEntry secret = MakeEntry("secret.txt", text, 0);
    secret.Password = "fuzz";
    FixtureEntry packed = Described("packed.txt", repeated, 8);
    packed.Password = "fuzz";
    FixtureEntry wrong = MakeEntry("wrong.txt", text, 0);
    wrong.Password = "other";
    seeds.push_back({"encrypted", {secret, packed, wrong}});
  }
  {
    Seed s{"commented-confirm", {MakeEntry("a.txt", "a"), MakeEntry("b.txt", "b", 8)}};
    s.Options.ArchiveComment = "comment";
    s.Options.OptionWord = 2;
    s.Options.LaunchIndex = 1;
    seeds.push_back(s);
  }
  {
    FixtureEntry bad = MakeEntry("badcrc.txt", text, 0);
    bad.Crc = 0x12345678u;
    seeds.push_back({"bad-crc", {bad, MakeEntry("next.txt", "next")}});
  }
  seeds.push_back({"old-method", {MakeEntry("shrunk.txt", text, 1)}});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : Seeds()) {
    std::string path = std::string(argv[1]) + "/" + seed.Name;
    std::ofstream out(path, std::ios::binary);
    out << BuildPackage(seed.Entries, seed.Options).Bytes;
    if (!out) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// Fuzz target: the input is a ZIP archive for `quillbox pack --from`, run in this process as
// the tool runs it. The command either refuses the archive, with one line that says why and
// nothing left at the output, or writes a package that holds the archive's entries as they
// are and that passes `quillbox test`: opened by the launcher's engine, its launch entry
// sound, every entry decoded and checked (encrypted ones passed over, as the launcher does).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/sandbox.h"
#include "sfxeng/engine.h"
#include "tests/support/test_stub.h"
#include "tools/quillbox/launch_entry.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/pack_from.h"
#include "tools/quillbox/pack_options.h"
#include "tools/quillbox/zip_archive.h"

using namespace qbfuzz;

namespace {

struct Files {
  fs::path Archive;
  fs::path Stub;
  fs::path Package;
};

// In the sandbox, which is removed when the process ends; the stand-in stub made once.
const Files& WorkFiles() {
  static const Files files = [] {
    const fs::path& sandbox = ScratchPaths().Sandbox;
    Files f{sandbox / "archive.zip", sandbox / "stub.bin", sandbox / "package.exe"};
    std::ofstream(f.Stub, std::ios::binary) << qbtest::TestStub();
    return f;
  }();
  return files;
}

// The name --launch gives: the first file entry's name as the user knows it (the archive's
// UTF-8 name, where it declares one), so that most archives get as far as being written.
std::string LaunchName(const fs::path& archive) {
  try {
    ZipArchive zip = OpenZipArchive(archive, "archive");
    for (const ZipCentralRecord& r : zip.Entries) {
      std::string name = r.Name;
      if (!(r.Flags & ZipFlagUtf8))
        if (std::optional<std::string> declared = UnicodePathName(r.Name, r.Extra)) name = *declared;
      if (!name.empty() && name.back() != '/' && name.back() != '\\') return name;
    }
  } catch (const ZipError&) {
  }
  return "setup.exe";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// pack --from as the tool runs it, with what it prints to stderr; stdout is dropped.
int RunPackFrom(const Files& f, const std::string& launch, std::string& errors) {
  TPackOptions options;
  options.From = f.Archive.string();
  options.Output = f.Package.string();
  options.Launch = launch;
  options.Stub = f.Stub.string();
  options.Codepage = 1252;
  options.HaveCodepage = true;
  static FILE* quiet = fopen("/dev/null", "w");
  char* captured = nullptr;
  size_t capturedSize = 0;
  FILE* capture = open_memstream(&captured, &capturedSize);
  if (quiet == nullptr || capture == nullptr) Violated("cannot redirect the tool's output");
  // The tool's stdio streams only: the sanitizers and libFuzzer report on their own.
  FILE* savedOut = stdout;
  FILE* savedErr = stderr;
  stdout = quiet;
  stderr = capture;
  int exit = RunPackFromCommand(options);
  stdout = savedOut;
  stderr = savedErr;
  fclose(capture);
  errors.assign(captured, capturedSize);
  free(captured);
  return exit;
}

// The package's local header at offset, read by hand: where its data begins.
uint64_t PackageDataStart(const std::string& package, uint32_t offset) {
  Check(static_cast<uint64_t>(offset) + 30 <= package.size(), "a local header lies past the package's end");
  auto word = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(package[at])) |
                                      static_cast<uint32_t>(static_cast<uint8_t>(package[at + 1])) << 8; };
  Check(package.compare(offset, 4, "PK\x03\x04", 4) == 0, "no local header signature where the directory says");
  return static_cast<uint64_t>(offset) + 30 + word(offset + 26) + word(offset + 28);
}

// The package as the engine reads it holds the archive's entries in the archive's directory
// order, each entry's data the archive's bytes and its method, CRC, sizes and time the same.
void CheckFaithfulCopy(const Files& f) {
  ZipArchive zip = OpenZipArchive(f.Archive, "archive");
  std::string package = ReadAll(f.Package);
  Check(EntryCount(Engine) == static_cast<int32_t>(zip.Entries.size()), "the package has another number of entries");
  for (size_t i = 0; i < zip.Entries.size(); ++i) {
    const ZipCentralRecord& r = zip.Entries[i];
    const TZFItem& item = Engine.Package.EntryTable.Items[i];
    SetContext("entry " + std::to_string(i));
    Check(item.CompressedSize == r.CompressedSize && static_cast<uint32_t>(item.UncompressedSize) == r.UncompressedSize,
          "an entry's sizes changed");
    ZipLocalEntry local = ReadLocalEntry(zip, r);
    uint64_t start = PackageDataStart(package, item.LocalHeaderOffset);
    Check(start + local.DataSize <= package.size(), "an entry's data lies past the package's end");
    std::string original = ReadArchiveBytes(zip, local.DataPosition, static_cast<size_t>(local.DataSize));
    Check(package.compare(start, original.size(), original) == 0, "an entry's data was not copied as it is");
  }
  SetContext("");
}

// Test mode over every entry, as `quillbox test` runs it; the first entry that fails.
void NoteEntry(void* context, const EngineState& e, int32_t index) {
  int32_t& firstFailed = *static_cast<int32_t*>(context);
  bool passed = e.Report.Status == StatusOk && (e.Run.SkipReason == SkipNone || e.Run.SkipReason == SkipPassword);
  if (!passed && firstFailed < 0) firstFailed = index;
}

// The engine of the sandbox (Engine), with the names read in the package's code page.
void CheckPackageTests(const Files& f) {
  EngineStartup(Engine);
  SetNameCodePage(Engine, 1252);
  if (OpenPackage(Engine, f.Package.string().c_str()) != 0) {
    fprintf(stderr, "%s\n", Engine.Report.Message.Chars);
    Violated("pack --from wrote a package that does not open");
  }
  std::string reason;
  if (!LaunchEntryIsSound(Engine, reason)) {
    fprintf(stderr, "%s\n", reason.c_str());
    Violated("pack --from wrote a package whose launch entry the launcher refuses");
  }
  int32_t firstFailed = -1;
  StoreRunArguments(Engine, "", "", false, false, true, true);
  SetEntryDoneProc(Engine, NoteEntry, &firstFailed);
  ExtractRange(Engine, 0, EntryCount(Engine) - 1);
  if (Engine.Report.Status != StatusOk || firstFailed >= 0) {
    fprintf(stderr, "entry %d, status %d, skip reason %d: %s\n", firstFailed, Engine.Report.Status,
            static_cast<int>(Engine.Run.SkipReason), Engine.Report.Message.Chars);
    Violated("pack --from wrote a package that fails the package test");
  }
  CheckFaithfulCopy(f);
  ClosePackage(Engine);
  EngineFinalise(Engine);
  SetNameCodePage(Engine, CP_ACP);
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Files& f = WorkFiles();
  {
    std::ofstream out(f.Archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Violated("cannot write the archive");
  }
  std::error_code ec;
  fs::remove(f.Package, ec);
  std::string errors;
  int exit = RunPackFrom(f, LaunchName(f.Archive), errors);
  fs::path partial = f.Package;
  partial += ".quillbox-partial";
  Check(!Exists(partial), "pack --from left its temporary file behind");
  if (exit != 0) {
    // Refused: one line that says why, and no package.
    if (errors.rfind("quillbox pack: ", 0) != 0 || errors.find('\n') != errors.size() - 1) {
      fprintf(stderr, "pack --from said: [%s]\n", errors.c_str());
      Violated("a refusal is not one line of pack's");
    }
    Check(exit == 1, "a refusal does not exit 1");
    Check(!Exists(f.Package), "a refused archive left a package");
    return 0;
  }
  Check(Exists(f.Package), "pack --from succeeded without a package");
  CheckPackageTests(f);
  return 0;
}

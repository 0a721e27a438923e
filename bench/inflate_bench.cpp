// Inflate benchmark: decodes the same raw deflate streams with the engine (through its input
// buffer, refills, window and flushes, writing its output to a file in a RAM folder), with
// zlib's inflate and with libdeflate, interleaved, and prints the median MB/s of output per
// file and overall. zlib and libdeflate decode from memory; "zlib+crc" and "libdeflate+crc"
// add the CRC-32 of the output (zlib's crc32, and libdeflate's own libdeflate_crc32, as a
// program built on libdeflate would take it); "zlib+io" is zlib as a ZIP extractor would use
// it, reading the same package file in 32 KB blocks and taking the CRC-32 of its output, the
// work the engine does too; "libdeflate+crc+write" writes the output as the engine does, and
// "copy+write" only copies the data and writes it, the floor for stored data. The random
// file's data is timed once more as a stored entry (method 0) that the engine copies.
// Every decoder's result is checked before any time is taken: its size and CRC, its output
// against the data, and the file of each decoder that writes one read back.
//
//   qb_inflate_bench CORPUS_DIR [--reps N] [--only NAME]
//   NAME: engine, zlib, zlib+crc, zlib+io, libdeflate, libdeflate+crc, libdeflate+crc+write,
//         copy+write
//
// CORPUS_DIR holds NAME and NAME.deflate pairs (bench/make-corpus). --only decodes each
// stream with one decoder, once unless --reps is given too, for callgrind (see bench/run)
// or a profiler.
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sfxeng/engine_state.h"
#include "sfxeng/inflate.h"
#include "sfxeng/status.h"
#include "sfxeng/stream.h"
#include "sys/file_utils.h"
#include "tests/support/entry_setup.h"

// The engine under measurement.
static EngineState Engine;

namespace {

struct Sample {
  std::string Name;
  std::string Data;
  std::string Stream;
  std::string PackagePath;  // the stream behind a stub, with a central-directory-sized tail
  std::string EnginePackagePath;  // what the engine reads: PackagePath, or for a stored entry the data
  size_t EnginePackageSize = 0;
  std::string OutputPath;   // where the decoders that write put the output: a RAM folder's file
  int32_t DataOffset = 0;
  size_t PackageSize = 0;
  uint32_t Crc = 0;
  // A stored entry (method 0): the package holds Data itself, which the engine copies; the
  // other decoders still decode Stream, the same data deflated, so only eng/copy compares.
  bool StoredEntry = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ScratchDir() {
  DIR* shm = opendir("/dev/shm");
  if (shm != nullptr) {
    closedir(shm);
    return "/dev/shm";
  }
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr ? tmp : "/tmp";
}

// Each decoder: decode sample s into out (sized to the data); returns false on any mismatch.
// Kept out of line so callgrind can count exactly these (--toggle-collect).
// The engine as an extraction runs it: the package read through its input buffer, the output
// written to a file (in a RAM folder, so the figure is the engine's and not a disk's).
extern "C" __attribute__((noinline)) bool DecodeWithEngine(const Sample& s, std::string& out) {
  (void)out;
  HANDLE package = CreateFileA(s.EnginePackagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (package == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileA(s.OutputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    CloseHandle(package);
    return false;
  }
  qbtest::PrepareEntryDecode(Engine, package, s.DataOffset, s.StoredEntry ? 0 : 8, static_cast<int32_t>(s.Data.size()),
                             false);
  Engine.Writer.OutputHandle = output;
  // No refill reads past the package's end, as an extraction run stops at the entry's room.
  Engine.Stream.InStop = static_cast<int32_t>(s.EnginePackageSize);
  bool ended = true;
  if (s.StoredEntry)
    CopyStoredEntry(Engine);
  else
    ended = InflateEntry(Engine);
  CloseHandle(output);
  Engine.Writer.OutputHandle = nullptr;
  CloseHandle(package);
  return ended && Engine.Report.Status == 0 && Engine.Stream.EntryOutCount == static_cast<int32_t>(s.Data.size()) &&
         (Engine.Stream.Crc ^ 0xFFFFFFFFu) == s.Crc;
}

// The output written to the sample's output file through the same calls the engine uses.
bool WriteOutput(const Sample& s, const std::string& out) {
  HANDLE output = CreateFileA(s.OutputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (output == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(output, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) && written == out.size();
  CloseHandle(output);
  return ok;
}

extern "C" __attribute__((noinline)) bool DecodeWithZlib(const Sample& s, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.Stream.data()));
  zs.avail_in = static_cast<uInt>(s.Stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  bool ok = rc == Z_STREAM_END && zs.total_out == s.Data.size();
  inflateEnd(&zs);
  return ok;
}

// What a ZIP extractor built on zlib does: inflate, then the CRC-32 of the output, which
// the engine computes in its flushes.
extern "C" __attribute__((noinline)) bool DecodeWithZlibCrc(const Sample& s, std::string& out) {
  if (!DecodeWithZlib(s, out)) return false;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  return static_cast<uint32_t>(crc) == s.Crc;
}

// zlib fed from the package file in the engine's block size, with the CRC of the output.
extern "C" __attribute__((noinline)) bool DecodeWithZlibFile(const Sample& s, std::string& out) {
  int fd = open(s.PackagePath.c_str(), O_RDONLY);
  if (fd < 0) return false;
  z_stream zs{};
  bool ok = inflateInit2(&zs, -15) == Z_OK && lseek(fd, s.DataOffset, SEEK_SET) == s.DataOffset;
  static unsigned char block[InBufferSize];
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  while (ok && rc == Z_OK) {
    if (zs.avail_in == 0) {
      ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      zs.next_in = block;
      zs.avail_in = static_cast<uInt>(n);
    }
    rc = inflate(&zs, Z_NO_FLUSH);
  }
  ok = ok && rc == Z_STREAM_END && zs.total_out == s.Data.size();
  inflateEnd(&zs);
  close(fd);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  return ok && static_cast<uint32_t>(crc) == s.Crc;
}

libdeflate_decompressor* TheDecompressor() {
  static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  return d;
}

extern "C" __attribute__((noinline)) bool DecodeWithLibdeflate(const Sample& s, std::string& out) {
  size_t actual = 0;
  libdeflate_result rc =
      libdeflate_deflate_decompress(TheDecompressor(), s.Stream.data(), s.Stream.size(), &out[0], out.size(), &actual);
  return rc == LIBDEFLATE_SUCCESS && actual == s.Data.size();
}

extern "C" __attribute__((noinline)) bool DecodeWithLibdeflateCrc(const Sample& s, std::string& out) {
  if (!DecodeWithLibdeflate(s, out)) return false;
  return libdeflate_crc32(0, out.data(), out.size()) == s.Crc;
}

// libdeflate with the CRC, its output then written as the engine's is.
extern "C" __attribute__((noinline)) bool DecodeWithLibdeflateCrcWrite(const Sample& s, std::string& out) {
  return DecodeWithLibdeflateCrc(s, out) && WriteOutput(s, out);
}

// No decoding at all: the data copied into the output buffer and written as the engine writes
// its output, the floor for stored data through the same write path.
extern "C" __attribute__((noinline)) bool CopyAndWrite(const Sample& s, std::string& out) {
  __builtin_memcpy(&out[0], s.Data.data(), s.Data.size());
  return WriteOutput(s, out);
}

struct Decoder {
  const char* Name;
  bool (*Decode)(const Sample&, std::string&);
  bool Writes;  // puts its output into the sample's output file, which the check reads back
};
// The engine first: every ratio is another decoder's time over the engine's.
const Decoder kDecoders[] = {{"engine", DecodeWithEngine, true},
                             {"zlib", DecodeWithZlib, false},
                             {"zlib+crc", DecodeWithZlibCrc, false},
                             {"zlib+io", DecodeWithZlibFile, false},
                             {"libdeflate", DecodeWithLibdeflate, false},
                             {"libdeflate+crc", DecodeWithLibdeflateCrc, false},
                             {"libdeflate+crc+write", DecodeWithLibdeflateCrcWrite, true},
                             {"copy+write", CopyAndWrite, true}};
constexpr int kDecoderCount = 8;
// Column heads, MB/s and then engine/other.
const char* const kHeads[kDecoderCount] = {"engine", "zlib", "zlib+crc", "zlib+io", "libdefl", "ldef+crc", "ldef+c+w",
                                           "copy+w"};
const char* const kRatioHeads[kDecoderCount] = {"",         "eng/zlib",  "eng/z+crc", "eng/z+io",
                                                "eng/ldef", "eng/l+crc", "eng/l+c+w", "eng/copy"};

void PrintRow(const char* name, size_t bytes, const char* ratio, const double* seconds) {
  double mb = static_cast<double>(bytes) / 1e6;
  printf("%-18s %9zu %6s", name, bytes, ratio);
  for (int k = 0; k < kDecoderCount; ++k) printf(" %8.1f", mb / seconds[k]);
  for (int k = 1; k < kDecoderCount; ++k) printf(" %9.2f", seconds[k] / seconds[0]);
  printf("\n");
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CORPUS_DIR [--reps N] [--only NAME]\n", argv[0]);
    return 2;
  }
  std::string corpus = argv[1];
  int reps = 5;
  bool repsGiven = false;
  std::string only;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--reps") == 0) {
      reps = atoi(argv[i + 1]);
      repsGiven = true;
    }
    if (strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  EngineStartup(Engine);

  std::vector<std::string> names;
  if (DIR* d = opendir(corpus.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 8 && n.compare(n.size() - 8, 8, ".deflate") == 0) names.push_back(n.substr(0, n.size() - 8));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    fprintf(stderr, "no NAME.deflate files in %s (run bench/make-corpus)\n", corpus.c_str());
    return 2;
  }

  std::string scratch = ScratchDir();
  std::vector<Sample> samples;
  // Each NAME, and random once more as a stored entry.
  std::vector<std::string> entries = names;
  if (std::find(names.begin(), names.end(), "random") != names.end()) entries.push_back("random:stored");
  for (const std::string& entry : entries) {
    Sample s;
    s.Name = entry;
    s.StoredEntry = entry.find(':') != std::string::npos;
    std::string n = entry.substr(0, entry.find(':'));
    s.Data = ReadFile(corpus + "/" + n);
    s.Stream = ReadFile(corpus + "/" + n + ".deflate");
    s.Crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.Data.data()), static_cast<uInt>(s.Data.size())));
    std::string stub = "MZ benchmark stub";
    s.DataOffset = static_cast<int32_t>(stub.size());
    s.PackagePath = scratch + "/qb-bench-" + std::to_string(getpid()) + "-" + n + (s.StoredEntry ? "-deflated" : "");
    s.EnginePackagePath = s.StoredEntry ? s.PackagePath + "-stored" : s.PackagePath;
    std::ofstream(s.PackagePath, std::ios::binary) << stub << s.Stream << std::string(128, 'P');  // the central directory stands behind the data
    s.PackageSize = stub.size() + s.Stream.size() + 128;
    if (s.StoredEntry) std::ofstream(s.EnginePackagePath, std::ios::binary) << stub << s.Data << std::string(128, 'P');
    s.EnginePackageSize = stub.size() + (s.StoredEntry ? s.Data.size() : s.Stream.size()) + 128;
    s.OutputPath = scratch + "/qb-bench-out-" + std::to_string(getpid());
    samples.push_back(std::move(s));
  }

  int exitCode = 0;
  std::vector<std::string> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) out[i].assign(samples[i].Data.size(), '\0');

  if (!only.empty()) {
    for (const Decoder& dec : kDecoders) {
      if (only != dec.Name) continue;
      for (int r = 0; r < (repsGiven ? reps : 1); ++r)
        for (size_t i = 0; i < samples.size(); ++i)
          if (!dec.Decode(samples[i], out[i])) exitCode = 1;
    }
    size_t total = 0;
    for (const Sample& s : samples) total += s.Data.size();
    printf("%s decoded %zu output bytes%s\n", only.c_str(), total, exitCode ? " WITH ERRORS" : "");
  } else {
    printf("%-18s %9s %6s", "file", "bytes", "ratio");
    for (int k = 0; k < kDecoderCount; ++k) printf(" %8s", kHeads[k]);
    for (int k = 1; k < kDecoderCount; ++k) printf(" %9s", kRatioHeads[k]);
    printf("\n");
    double totalMedian[kDecoderCount] = {};
    size_t totalBytes = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const Sample& s = samples[i];
      // Check every decoder's result first.
      for (const Decoder& dec : kDecoders) {
        std::fill(out[i].begin(), out[i].end(), '\0');
        remove(s.OutputPath.c_str());
        bool ok = dec.Decode(s, out[i]);
        if (dec.Decode != DecodeWithEngine) ok = ok && out[i] == s.Data;
        if (dec.Writes) ok = ok && ReadFile(s.OutputPath) == s.Data;
        if (!ok) {
          fprintf(stderr, "%s: %s decodes it wrongly\n", s.Name.c_str(), dec.Name);
          exitCode = 1;
        }
      }
      // Interleaved: each round runs every decoder once, so that a slower stretch of a
      // shared machine falls on all of them; the median of the rounds is taken.
      std::vector<double> times[kDecoderCount];
      for (int r = 0; r < reps; ++r)
        for (int k = 0; k < kDecoderCount; ++k) {
          double t0 = Seconds();
          kDecoders[k].Decode(s, out[i]);
          times[k].push_back(Seconds() - t0);
        }
      double median[kDecoderCount];
      for (int k = 0; k < kDecoderCount; ++k) {
        std::sort(times[k].begin(), times[k].end());
        size_t n = times[k].size();
        median[k] = n % 2 == 1 ? times[k][n / 2] : (times[k][n / 2 - 1] + times[k][n / 2]) / 2;
      }
      char ratio[16];
      snprintf(ratio, sizeof ratio, "%5.1f%%",
               100.0 * static_cast<double>(s.Stream.size()) / static_cast<double>(s.Data.size()));
      PrintRow(s.Name.c_str(), s.Data.size(), ratio, median);
      // The stored entry repeats random's data: not counted twice in the overall figure.
      if (s.StoredEntry) continue;
      for (int k = 0; k < kDecoderCount; ++k) totalMedian[k] += median[k];
      totalBytes += s.Data.size();
    }
    PrintRow("overall", totalBytes, "", totalMedian);
    printf("MB/s of output, median of %d interleaved runs; a ratio above 1 means the engine is faster.\n", reps);
    printf("The engine's figure includes its CRC-32, its reads of the package file and its writes of the\n");
    printf("output to a file in a RAM folder; zlib's and libdeflate's do not. zlib+crc and libdeflate+crc add\n");
    printf("the CRC, zlib+io the CRC and the same reads of the package, ldef+c+w the CRC and the same writes;\n");
    printf("copy+w copies the data and writes it the same way, the floor for stored data. random is deflated\n");
    printf("to stored blocks; random:stored is the same data as a stored entry (method 0) for the engine\n");
    printf("(the others decode random's stream again), left out of the overall figure.\n");
  }
  for (const Sample& s : samples) {
    remove(s.PackagePath.c_str());
    if (s.StoredEntry) remove(s.EnginePackagePath.c_str());
  }
  if (!samples.empty()) remove(samples[0].OutputPath.c_str());
  return exitCode;
}

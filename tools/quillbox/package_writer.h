// The package writer of `quillbox pack`: lays out stub, local headers and data, settings
// trailer, central directory and end record, every offset absolute in the whole file; the
// files' data is compressed on several threads, a large file in several pieces at once.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/quillbox/password.h"

// One entry to write. A directory entry has a name ending in '/' and no data.
struct PackEntry {
  std::string Name;                 // the true name in UTF-8, relative, '/' separators
  std::string StoredName;           // the header's bytes: Name itself, or Name in a code page
  std::string Extra;                // extra field of both headers: "" or a Unicode Path field
  bool Utf8Flag = false;            // flag bit 11: StoredName is UTF-8 and not plain ASCII
  bool IsDirectory = false;
  std::filesystem::path Source;     // the file whose bytes are the entry's data
  uint64_t Size = 0;                // the file's size when it was collected
  uint16_t DosDate = 0;
  uint16_t DosTime = 0;
};

struct PackLayout {
  std::string Stub;        // the program image written in front of the archive
  bool ConfirmLaunch = false;
  uint16_t LaunchIndex = 0;
  bool Store = false;      // never deflate
  int Level = 9;           // when deflating: 0..9 zlib's levels, 10..12 libdeflate's strongest
  // Set: every file entry is encrypted with it, traditionally (zip_crypto.h).
  const TPassword* Password = nullptr;
  // Files are read and compressed on this many threads at once, in pieces of a fixed size
  // (deflate_piece.h), a large file on several threads; the package is the same byte for
  // byte whatever the number.
  unsigned Threads = 1;
  // Called on the writing thread, every 200 ms or so and after each entry, with the bytes
  // of the files compressed so far; may be empty.
  std::function<void(uint64_t bytesDone)> Progress;
};

// A problem with the input or the output, worded for the user.
struct PackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reader's sizes and offsets are signed 32-bit: no package may reach 2 GiB.
constexpr uint64_t PackageSizeLimit = 0x7FFFFFFFu;
constexpr uint16_t DosDirectoryAttribute = 0x10;

// The package's size if every entry were stored: an upper bound, exact under --store
// (encryption headers included).
uint64_t StoredPackageSize(const std::vector<PackEntry>& entries, const PackLayout& layout);
// Writes the package to out; throws PackError.
void WritePackage(std::ostream& out, const std::vector<PackEntry>& entries, const PackLayout& layout);

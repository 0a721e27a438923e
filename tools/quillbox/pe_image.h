// A 32-bit Windows program image as `quillbox pack` sees its stub: the checks that make it
// a Windows GUI program, its section table and data directories, the one section that pack
// may replace (the last), and the image checksum. Resources are in pe_resources.h.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// A stub that pack cannot use, worded for the user.
struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Characteristics of a resource section (initialised data, readable).
constexpr uint32_t SectionInitialisedData = 0x00000040u;
constexpr uint32_t SectionReadable = 0x40000000u;

struct PeSection {
  std::string Name;  // up to 8 bytes
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t RawSize = 0;
  uint32_t RawOffset = 0;
  uint32_t Characteristics = 0;
};

struct PeDirectory {
  uint32_t Rva = 0;
  uint32_t Size = 0;
};

// Data directories by index.
constexpr int ResourceDirectoryIndex = 2;
constexpr int SecurityDirectoryIndex = 4;

struct PeImage {
  std::string Bytes;
  uint32_t PeOffset = 0;            // the "PE\0\0" signature
  uint32_t OptionalOffset = 0;      // the PE32 optional header
  uint32_t SectionTableOffset = 0;
  uint32_t SectionAlignment = 0;
  uint32_t FileAlignment = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t DirectoryCount = 0;      // NumberOfRvaAndSizes, at most 16
  std::vector<PeSection> Sections;  // in section-table order
  uint32_t RawEnd = 0;              // end of the last section's file data (or of the headers)
};

// Offsets inside the PE32 optional header.
constexpr uint32_t OptSizeOfInitialisedData = 8;
constexpr uint32_t OptSizeOfImage = 56;
constexpr uint32_t OptChecksum = 64;
constexpr uint32_t OptDirectories = 96;

// Parses bytes as a 32-bit Windows GUI program (MZ header, PE signature, machine i386,
// PE32 optional header, GUI subsystem) with a section table that lies inside the file;
// throws ImageError naming what it is not. `what` names the file in messages.
PeImage ParseGuiProgram(std::string bytes, const std::string& what);

PeDirectory Directory(const PeImage& image, int index);
// Index of the section whose virtual range holds rva, or -1.
int SectionOfRva(const PeImage& image, uint32_t rva);
// The file offset of [rva, rva + size) when a section's file data holds all of it; throws
// ImageError otherwise.
uint32_t FileOffsetOf(const PeImage& image, uint32_t rva, uint32_t size, const char* what);

// The virtual address that a new section behind all others would get.
uint32_t NewSectionAddress(const PeImage& image);

// The image with its last section's contents replaced by `contents` (or with a new last
// section of that name when the image has none of it): raw size padded to the file
// alignment, section table, SizeOfImage, SizeOfInitializedData and the data directory
// `directory` updated, the checksum recomputed. `sectionIndex` -1 asks for the new section.
std::string ReplaceLastSection(const PeImage& image, int sectionIndex, const std::string& name,
                               const std::string& contents, int directory);

// The image checksum of CheckSumMappedFile: the file's 16-bit little-endian words summed
// with end-around carry, the checksum field itself counted as zero, then the file's length
// added. A running sum, so that a package can be summed as it is read.
struct ImageChecksum {
  uint64_t ChecksumOffset = 0;  // file offset of the checksum field
  uint32_t Sum = 0;
  uint64_t Length = 0;
  int Pending = -1;             // a byte waiting for its partner, when a chunk ended oddly
  void Add(const char* data, size_t size);
  uint32_t Finish() const;
};
uint32_t ComputeImageChecksum(const std::string& bytes, uint64_t checksumOffset);

// File offset of the checksum field of a PE image that begins with `header` (at least its
// first 4 KB), or 0 when it is not one.
uint64_t ChecksumFieldOffset(const std::string& header);
// Sets the checksum field of the program file at path to the checksum of the whole file,
// archive included, as a signing tool and CheckSumMappedFile compute it. Throws ImageError.
void StampFileChecksum(const std::filesystem::path& path);

// A ZIP archive as the host tool reads it: the end record (behind an archive comment too,
// and the shift of an archive that sits behind a prefix), every central-directory record,
// and each entry's local header, data and data descriptor located. It reads and reports
// what it finds; what a package may hold is decided by its callers.
#pragma once
#include <stdint.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sfxeng/zip_format.h"

// The archive cannot be read, or is not a ZIP archive, or its directory is damaged.
struct ZipError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The signatures, flag bits, the settings trailer and the little-endian loads, stores and
// appends of header fields are the engine's (zip_format.h).
constexpr uint64_t ZipLocalHeaderSize = 30;
constexpr uint64_t ZipCentralHeaderSize = 46;
constexpr uint64_t ZipEndRecordSize = 22;
constexpr uint64_t Zip64LocatorSize = 20;
// Version made by: the host in the high byte, the format version (2.0) in the low one.
// Hosts 0 (MS-DOS) and 6 (OS/2 HPFS) say that names are in the OEM code page 437, and
// Info-ZIP's unzip 6.0 then recodes them from it even under flag bit 11, which garbles UTF-8
// names; host 11 (Windows NTFS) has the same MS-DOS attributes and names as they are.
constexpr uint16_t ZipMadeByNtfs = 11 << 8 | 20;
constexpr uint8_t ZipHostMsDos = 0;
constexpr uint8_t ZipHostHpfs = 6;
constexpr uint8_t ZipHostNtfs = 11;
// Where ZIP64 keeps the real value elsewhere, the 16- or 32-bit field holds all ones.
constexpr uint16_t Zip64WordMarker = 0xFFFF;
constexpr uint32_t Zip64LongMarker = 0xFFFFFFFFu;
constexpr uint16_t Zip64ExtraTag = 0x0001;

struct ZipEndRecord {
  uint64_t Position = 0;  // of its signature in the file
  uint16_t ThisDisk = 0;
  uint16_t DirectoryDisk = 0;
  uint16_t DiskEntries = 0;
  uint16_t TotalEntries = 0;
  uint32_t DirectorySize = 0;
  uint32_t DirectoryOffset = 0;  // as stored: without the shift
  std::string Comment;
};

// One central-directory record, every field as stored.
struct ZipCentralRecord {
  uint64_t Position = 0;  // of its signature in the file
  uint16_t MadeBy = 0;
  uint16_t VersionNeeded = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t DiskStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalOffset = 0;  // as stored: without the shift
  std::string Name;          // the stored bytes
  std::string Extra;
  std::string Comment;
};

// The data descriptor behind an entry's data (flag bit 3).
struct ZipDescriptor {
  uint64_t Size = 0;  // 0 none, 12 without its signature, 16 with it
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
};

// One entry's local header, every field as stored, and where the entry's parts lie.
struct ZipLocalEntry {
  uint64_t Position = 0;  // of the header's signature in the file
  uint16_t VersionNeeded = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  uint16_t DosTime = 0;
  uint16_t DosDate = 0;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  std::string Name;
  std::string Extra;
  uint64_t DataPosition = 0;  // the encryption header, if any, then the data
  uint64_t DataSize = 0;      // the compressed size, encryption header included
  ZipDescriptor Descriptor;
  uint64_t End = 0;           // one past the entry's last byte, descriptor included
};

struct ZipFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct ZipArchive {
  std::string Path;  // as messages show it
  std::unique_ptr<std::FILE, ZipFileCloser> File;
  uint64_t Size = 0;
  // Bytes in front of the archive that its offsets do not count: where the directory lies
  // minus where the end record says it lies.
  uint64_t Shift = 0;
  ZipEndRecord End;
  // A ZIP64 end locator, or an end-record field at its marker. The directory of such an
  // archive is not read: its 32-bit fields may not hold the real values.
  bool Zip64 = false;
  uint64_t Zip64Entries = 0;  // the ZIP64 end record's entry count, when it could be read
  // The end record names a disk other than the first, or counts entries on other disks.
  // The directory of such an archive is not read either.
  bool MultiDisk = false;
  std::vector<ZipCentralRecord> Entries;  // in the directory's order
};

// Opens the archive and reads its end record and central directory; messages name it as
// `shown`. Throws ZipError.
ZipArchive OpenZipArchive(const std::filesystem::path& path, const std::string& shown);

// Reads an entry's local header and locates its data and data descriptor. The data's size
// is the central record's compressed size when flag bit 3 defers the sizes, else the local
// header's. A descriptor is recognised by agreeing with the central record, with or without
// its signature. A local header with ZIP64 fields is returned as read, its data and
// descriptor not located. Throws ZipError with the reason (the caller names the entry).
ZipLocalEntry ReadLocalEntry(ZipArchive& archive, const ZipCentralRecord& record);

// count bytes of the file from position. Throws ZipError.
std::string ReadArchiveBytes(ZipArchive& archive, uint64_t position, size_t count);

// The record's sizes, offset or disk number stand at their ZIP64 markers, or its extra
// field carries the ZIP64 field.
bool HasZip64Fields(const ZipCentralRecord& record);
bool HasZip64Fields(const ZipLocalEntry& entry);

// Whether an extra field holds a field with this tag.
bool HasExtraField(const std::string& extra, uint16_t tag);
// The extra field without any (well-formed) field of this tag.
std::string WithoutExtraField(const std::string& extra, uint16_t tag);

// The local header of an entry, field by field, with its name and extra field (where it and
// its data lie is not written), and the central-directory header of a record, with its name,
// extra field and comment: what both ways of packing write.
std::string LocalHeaderBytes(const ZipLocalEntry& local);
std::string CentralRecordBytes(const ZipCentralRecord& record);

// The host tool's ZIP reader: end record, ZIP64 and multi-disk detection, the central
// directory, and the local headers with their data and data descriptors.
#include "tools/quillbox/zip_archive.h"

#include <errno.h>
#include <string.h>

namespace {

// The end record and a comment of up to 65535 bytes.
constexpr uint64_t EndSearchSpan = ZipEndRecordSize + 0xFFFF;
constexpr uint64_t Zip64EndEntriesOffset = 32;  // total entries, 8 bytes, in the ZIP64 end record
constexpr uint64_t Zip64EndMinimumSize = 56;

bool SeekTo(std::FILE* f, uint64_t position) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<__int64>(position), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

uint64_t SizeOf(ZipArchive& archive) {
  std::FILE* f = archive.File.get();
#ifdef _WIN32
  bool ok = _fseeki64(f, 0, SEEK_END) == 0;
  int64_t size = ok ? _ftelli64(f) : -1;
#else
  bool ok = fseeko(f, 0, SEEK_END) == 0;
  int64_t size = ok ? static_cast<int64_t>(ftello(f)) : -1;
#endif
  if (size < 0) throw ZipError("cannot read " + archive.Path + ": " + strerror(errno));
  return static_cast<uint64_t>(size);
}

// Reads at most count bytes; fewer only at the end of the file.
std::string ReadUpTo(ZipArchive& archive, uint64_t position, size_t count) {
  std::string bytes(count, '\0');
  errno = 0;
  if (!SeekTo(archive.File.get(), position))
    throw ZipError("cannot read " + archive.Path + ": " + strerror(errno));
  size_t got = count == 0 ? 0 : std::fread(bytes.data(), 1, count, archive.File.get());
  if (std::ferror(archive.File.get())) {
    int error = errno;
    std::clearerr(archive.File.get());
    throw ZipError("cannot read " + archive.Path + ": " + strerror(error != 0 ? error : EIO));
  }
  bytes.resize(got);
  return bytes;
}

ZipEndRecord ParseEndRecord(const std::string& b, size_t at, uint64_t position) {
  ZipEndRecord e;
  e.Position = position;
  e.ThisDisk = LoadLe16At(b, at + 4);
  e.DirectoryDisk = LoadLe16At(b, at + 6);
  e.DiskEntries = LoadLe16At(b, at + 8);
  e.TotalEntries = LoadLe16At(b, at + 10);
  e.DirectorySize = LoadLe32At(b, at + 12);
  e.DirectoryOffset = LoadLe32At(b, at + 16);
  uint16_t commentLength = LoadLe16At(b, at + 20);
  e.Comment = b.substr(at + ZipEndRecordSize, commentLength);
  return e;
}

// The end record nearest the end of the file whose comment ends exactly at the end of the
// file; failing that, the nearest whose comment and directory fit at all (bytes were
// appended behind the archive). A signature inside a comment is passed over by the first
// rule whenever the real record is intact.
bool FindEndRecord(ZipArchive& archive, ZipEndRecord& found) {
  uint64_t span = archive.Size < EndSearchSpan ? archive.Size : EndSearchSpan;
  uint64_t base = archive.Size - span;
  std::string tail = ReadUpTo(archive, base, static_cast<size_t>(span));
  constexpr size_t RecordSize = static_cast<size_t>(ZipEndRecordSize);
  if (tail.size() < RecordSize) return false;
  bool haveFallback = false;
  ZipEndRecord fallback;
  for (size_t at = tail.size() - RecordSize + 1; at-- > 0;) {
    if (LoadLe32At(tail, at) != ZipEndSignature) continue;
    uint64_t commentEnd = at + ZipEndRecordSize + LoadLe16At(tail, at + 20);
    if (commentEnd > tail.size()) continue;
    ZipEndRecord candidate = ParseEndRecord(tail, at, base + at);
    if (commentEnd == tail.size()) {
      found = candidate;
      return true;
    }
    uint64_t directoryEnd = static_cast<uint64_t>(candidate.DirectoryOffset) + candidate.DirectorySize;
    if (!haveFallback && directoryEnd <= candidate.Position) {
      fallback = candidate;
      haveFallback = true;
    }
  }
  if (haveFallback) found = fallback;
  return haveFallback;
}

// ZIP64: the locator right in front of the end record, or an end-record field at its
// marker. The entry counts alone are no marker: an archive of exactly 65535 entries stores
// 0xFFFF there as a plain count.
void DetectZip64(ZipArchive& archive) {
  const ZipEndRecord& e = archive.End;
  bool locator = false;
  std::string bytes;
  if (e.Position >= Zip64LocatorSize) {
    bytes = ReadUpTo(archive, e.Position - Zip64LocatorSize, Zip64LocatorSize);
    locator = bytes.size() == Zip64LocatorSize && LoadLe32At(bytes, 0) == Zip64LocatorSignature;
  }
  archive.Zip64 = locator || e.ThisDisk == Zip64WordMarker || e.DirectoryDisk == Zip64WordMarker ||
                  e.DirectorySize == Zip64LongMarker || e.DirectoryOffset == Zip64LongMarker;
  if (!locator) return;
  // The ZIP64 end record: where the locator says, or (behind a prefix) right before it.
  uint64_t stated = LoadLe64At(bytes, 8);
  uint64_t before = e.Position - Zip64LocatorSize;
  for (uint64_t at : {stated, before >= Zip64EndMinimumSize ? before - Zip64EndMinimumSize : stated}) {
    if (at >= archive.Size) continue;
    std::string record = ReadUpTo(archive, at, Zip64EndMinimumSize);
    if (record.size() == Zip64EndMinimumSize && LoadLe32At(record, 0) == Zip64EndSignature) {
      archive.Zip64Entries = LoadLe64At(record, Zip64EndEntriesOffset);
      return;
    }
  }
}

// The directory lies back to back before the end record: read it whole, then record by
// record until its stated size is used up.
void ReadDirectory(ZipArchive& archive) {
  const ZipEndRecord& e = archive.End;
  uint64_t start = e.DirectoryOffset + archive.Shift;
  std::string directory = ReadUpTo(archive, start, e.DirectorySize);
  if (directory.size() != e.DirectorySize) throw ZipError(archive.Path + ": the central directory is cut short");
  size_t at = 0;
  while (at < directory.size()) {
    size_t index = archive.Entries.size();
    auto damaged = [&](const char* why) {
      return ZipError(archive.Path + ": central-directory record " + std::to_string(index) + " " + why);
    };
    if (directory.size() - at < ZipCentralHeaderSize) throw damaged("is cut short");
    if (LoadLe32At(directory, at) != ZipCentralSignature) throw damaged("has no signature");
    ZipCentralRecord r;
    r.Position = start + at;
    r.MadeBy = LoadLe16At(directory, at + 4);
    r.VersionNeeded = LoadLe16At(directory, at + 6);
    r.Flags = LoadLe16At(directory, at + 8);
    r.Method = LoadLe16At(directory, at + 10);
    r.DosTime = LoadLe16At(directory, at + 12);
    r.DosDate = LoadLe16At(directory, at + 14);
    r.Crc = LoadLe32At(directory, at + 16);
    r.CompressedSize = LoadLe32At(directory, at + 20);
    r.UncompressedSize = LoadLe32At(directory, at + 24);
    size_t nameLength = LoadLe16At(directory, at + 28);
    size_t extraLength = LoadLe16At(directory, at + 30);
    size_t commentLength = LoadLe16At(directory, at + 32);
    r.DiskStart = LoadLe16At(directory, at + 34);
    r.InternalAttributes = LoadLe16At(directory, at + 36);
    r.ExternalAttributes = LoadLe32At(directory, at + 38);
    r.LocalOffset = LoadLe32At(directory, at + 42);
    at += ZipCentralHeaderSize;
    if (directory.size() - at < nameLength + extraLength + commentLength) throw damaged("runs past the directory");
    r.Name = directory.substr(at, nameLength);
    r.Extra = directory.substr(at + nameLength, extraLength);
    r.Comment = directory.substr(at + nameLength + extraLength, commentLength);
    at += nameLength + extraLength + commentLength;
    archive.Entries.push_back(std::move(r));
  }
  // The 16-bit count may have wrapped (too many entries for an archive without ZIP64); the
  // caller judges the number of records itself.
  if ((archive.Entries.size() & 0xFFFF) != e.TotalEntries)
    throw ZipError(archive.Path + ": the end record counts " + std::to_string(e.TotalEntries) +
                   " entries, the central directory holds " + std::to_string(archive.Entries.size()));
}

}  // namespace

ZipArchive OpenZipArchive(const std::filesystem::path& file, const std::string& shown) {
  ZipArchive archive;
  archive.Path = shown;
  const std::string& path = archive.Path;
  errno = 0;
#ifdef _WIN32
  archive.File.reset(_wfopen(file.c_str(), L"rb"));
#else
  archive.File.reset(std::fopen(file.c_str(), "rb"));
#endif
  if (!archive.File) throw ZipError("cannot open " + path + ": " + strerror(errno != 0 ? errno : ENOENT));
  archive.Size = SizeOf(archive);
  if (!FindEndRecord(archive, archive.End))
    throw ZipError(path + " is not a ZIP archive: it has no end-of-central-directory record");
  DetectZip64(archive);
  const ZipEndRecord& e = archive.End;
  archive.MultiDisk = e.ThisDisk != 0 || e.DirectoryDisk != 0 || e.DiskEntries != e.TotalEntries;
  if (archive.Zip64 || archive.MultiDisk) return archive;
  uint64_t directoryEnd = static_cast<uint64_t>(e.DirectoryOffset) + e.DirectorySize;
  if (directoryEnd > e.Position)
    throw ZipError(path + ": the end record places the central directory beyond itself");
  archive.Shift = e.Position - directoryEnd;
  ReadDirectory(archive);
  return archive;
}

std::string ReadArchiveBytes(ZipArchive& archive, uint64_t position, size_t count) {
  std::string bytes = ReadUpTo(archive, position, count);
  if (bytes.size() != count) throw ZipError(archive.Path + " ends early");
  return bytes;
}

ZipLocalEntry ReadLocalEntry(ZipArchive& archive, const ZipCentralRecord& record) {
  ZipLocalEntry l;
  l.Position = record.LocalOffset + archive.Shift;
  uint64_t directoryStart = archive.End.DirectoryOffset + archive.Shift;
  if (l.Position + ZipLocalHeaderSize > directoryStart) throw ZipError("its local header lies outside the entries");
  std::string h = ReadArchiveBytes(archive, l.Position, ZipLocalHeaderSize);
  if (LoadLe32At(h, 0) != ZipLocalSignature) throw ZipError("no local header where the central directory says");
  l.VersionNeeded = LoadLe16At(h, 4);
  l.Flags = LoadLe16At(h, 6);
  l.Method = LoadLe16At(h, 8);
  l.DosTime = LoadLe16At(h, 10);
  l.DosDate = LoadLe16At(h, 12);
  l.Crc = LoadLe32At(h, 14);
  l.CompressedSize = LoadLe32At(h, 18);
  l.UncompressedSize = LoadLe32At(h, 22);
  size_t nameLength = LoadLe16At(h, 26);
  size_t extraLength = LoadLe16At(h, 28);
  l.DataPosition = l.Position + ZipLocalHeaderSize + nameLength + extraLength;
  if (l.DataPosition > directoryStart) throw ZipError("its local header runs into the central directory");
  std::string variable = ReadArchiveBytes(archive, l.Position + ZipLocalHeaderSize, nameLength + extraLength);
  l.Name = variable.substr(0, nameLength);
  l.Extra = variable.substr(nameLength);
  // A ZIP64 local header keeps its sizes in the extra field (Python's force_zip64, pigz's
  // ZIP64 descriptors): its data and descriptor are not located, the caller refuses it.
  if (HasZip64Fields(l)) return l;
  // Under bit 3 the central record holds the real sizes; the local ones may be zero.
  l.DataSize = (l.Flags & ZipFlagDescriptor) ? record.CompressedSize : l.CompressedSize;
  uint64_t dataEnd = l.DataPosition + l.DataSize;
  if (dataEnd > directoryStart) throw ZipError("its data runs into the central directory");
  l.End = dataEnd;
  if (l.Flags & ZipFlagDescriptor) {
    std::string d = ReadUpTo(archive, dataEnd, 16);
    if (d.size() > directoryStart - dataEnd) d.resize(static_cast<size_t>(directoryStart - dataEnd));
    auto agrees = [&](size_t at) {
      return d.size() >= at + 12 && LoadLe32At(d, at) == record.Crc && LoadLe32At(d, at + 4) == record.CompressedSize &&
             LoadLe32At(d, at + 8) == record.UncompressedSize;
    };
    // With the signature first, unless the CRC itself happens to spell the signature.
    if (d.size() >= 16 && LoadLe32At(d, 0) == ZipDescriptorSignature && agrees(4)) {
      l.Descriptor.Size = 16;
    } else if (agrees(0)) {
      l.Descriptor.Size = 12;
    } else {
      throw ZipError("its data descriptor is missing or does not agree with the central directory");
    }
    size_t at = l.Descriptor.Size == 16 ? 4 : 0;
    l.Descriptor.Crc = LoadLe32At(d, at);
    l.Descriptor.CompressedSize = LoadLe32At(d, at + 4);
    l.Descriptor.UncompressedSize = LoadLe32At(d, at + 8);
    l.End += l.Descriptor.Size;
  }
  return l;
}

bool HasExtraField(const std::string& extra, uint16_t tag) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    size_t size = LoadLe16At(extra, at + 2);
    if (at + 4 + size > extra.size()) return false;
    if (LoadLe16At(extra, at) == tag) return true;
    at += 4 + size;
  }
  return false;
}

std::string WithoutExtraField(const std::string& extra, uint16_t tag) {
  std::string kept;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    size_t size = LoadLe16At(extra, at + 2);
    if (at + 4 + size > extra.size()) break;
    if (LoadLe16At(extra, at) != tag) kept += extra.substr(at, 4 + size);
    at += 4 + size;
  }
  // A malformed tail is kept as it was.
  return kept + extra.substr(at);
}

bool HasZip64Fields(const ZipCentralRecord& r) {
  return r.CompressedSize == Zip64LongMarker || r.UncompressedSize == Zip64LongMarker ||
         r.LocalOffset == Zip64LongMarker || r.DiskStart == Zip64WordMarker || HasExtraField(r.Extra, Zip64ExtraTag);
}

bool HasZip64Fields(const ZipLocalEntry& l) {
  return l.CompressedSize == Zip64LongMarker || l.UncompressedSize == Zip64LongMarker ||
         HasExtraField(l.Extra, Zip64ExtraTag);
}

std::string LocalHeaderBytes(const ZipLocalEntry& l) {
  std::string h;
  AppendLe32(h, ZipLocalSignature);
  AppendLe16(h, l.VersionNeeded);
  AppendLe16(h, l.Flags);
  AppendLe16(h, l.Method);
  AppendLe16(h, l.DosTime);
  AppendLe16(h, l.DosDate);
  AppendLe32(h, l.Crc);
  AppendLe32(h, l.CompressedSize);
  AppendLe32(h, l.UncompressedSize);
  AppendLe16(h, static_cast<uint16_t>(l.Name.size()));
  AppendLe16(h, static_cast<uint16_t>(l.Extra.size()));
  return h + l.Name + l.Extra;
}

std::string CentralRecordBytes(const ZipCentralRecord& c) {
  std::string r;
  AppendLe32(r, ZipCentralSignature);
  AppendLe16(r, c.MadeBy);
  AppendLe16(r, c.VersionNeeded);
  AppendLe16(r, c.Flags);
  AppendLe16(r, c.Method);
  AppendLe16(r, c.DosTime);
  AppendLe16(r, c.DosDate);
  AppendLe32(r, c.Crc);
  AppendLe32(r, c.CompressedSize);
  AppendLe32(r, c.UncompressedSize);
  AppendLe16(r, static_cast<uint16_t>(c.Name.size()));
  AppendLe16(r, static_cast<uint16_t>(c.Extra.size()));
  AppendLe16(r, static_cast<uint16_t>(c.Comment.size()));
  AppendLe16(r, c.DiskStart);
  AppendLe16(r, c.InternalAttributes);
  AppendLe32(r, c.ExternalAttributes);
  AppendLe32(r, c.LocalOffset);
  return r + c.Name + c.Extra + c.Comment;
}

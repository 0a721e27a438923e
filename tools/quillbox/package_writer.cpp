// The package writer: the files read and compressed on a pool of threads, a file per thread,
// and written in the entries' order as they come back; then the settings trailer, the
// central directory and the end record.
#include "tools/quillbox/package_writer.h"

#include <zlib.h>

#include <errno.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "sfxeng/zip_format.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/ordered_work.h"
#include "tools/quillbox/zip_archive.h"
#include "tools/quillbox/zip_crypto.h"

namespace {

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint64_t EncryptionHeaderSize = 12;

// What the central directory needs to know of an entry already written.
struct Written {
  uint16_t Flags = 0;  // bit 0 when encrypted; sizes always known in advance (no bit 3)
  uint16_t Method = MethodStored;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t LocalOffset = 0;
};

std::string ReadSource(const PackEntry& entry) {
  errno = 0;
  std::ifstream in(entry.Source, std::ios::binary);
  if (!in) throw PackError("cannot read " + ShownName(Utf8Path(entry.Source)) + ": " + ErrnoWords(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PackError("cannot read " + ShownName(Utf8Path(entry.Source)) + ": " + ErrnoWords(errno));
  return bytes;
}

// Input handed to zlib per call, so that the bytes done can be counted (and a run that is
// given up can stop) inside a large file. zlib's stream does not depend on how the input
// is split between calls.
constexpr size_t DeflateStep = size_t{1} << 20;

// Raw deflate of data; an empty string when stopping turned true before the end.
std::string Deflate(const std::string& data, int level, std::atomic<uint64_t>& done,
                    const std::atomic<bool>& stopping) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw PackError("zlib cannot start deflate");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  size_t left = data.size();
  int rc = Z_OK;
  while (rc == Z_OK && !stopping) {
    size_t step = left < DeflateStep ? left : DeflateStep;
    left -= step;
    zs.avail_in = static_cast<uInt>(step);
    rc = deflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    done += step - zs.avail_in;
    // All of the step is taken: the output room is deflateBound's.
    if (rc == Z_OK && (zs.avail_in != 0 || left == 0)) rc = Z_STREAM_ERROR;
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (stopping) return std::string();
  if (rc != Z_STREAM_END) throw PackError("zlib deflate failed");
  return out;
}

// Deflate, folders and traditional encryption all came with version 2.0 of the format.
uint16_t VersionNeeded(const Written& w, bool isDirectory) {
  return (w.Method == MethodDeflated || isDirectory || (w.Flags & ZipFlagEncrypted)) ? 20 : 10;
}

// Counts every byte written so that the 2 GiB limit is checked before it is passed.
struct Sink {
  std::ostream& Out;
  uint64_t Offset = 0;
  void Put(const std::string& bytes) {
    if (Offset + bytes.size() > PackageSizeLimit)
      throw PackError("the package would reach 2 GiB, which the reader's 32-bit offsets cannot address");
    errno = 0;
    Out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!Out) throw PackError("cannot write the package: " + ErrnoWords(errno));
    Offset += bytes.size();
  }
};

// An entry's data as the package stores it, with what its headers say of it; made on a
// worker thread, written on the writing thread.
struct Packed {
  Written W;  // all but LocalOffset, which only the writer knows
  std::string Data;
};

// Reads, checks, compresses and encrypts one file; a folder has no data.
void PackData(const PackEntry& entry, const PackLayout& layout, Packed& packed, std::atomic<uint64_t>& done,
              const std::atomic<bool>& stopping) {
  packed = Packed{};
  if (entry.IsDirectory) return;
  Written& w = packed.W;
  std::string plain = ReadSource(entry);
  if (plain.size() > PackageSizeLimit) throw PackError(ShownName(Utf8Path(entry.Source)) + " is 2 GiB or larger");
  w.Crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
  w.UncompressedSize = static_cast<uint32_t>(plain.size());
  std::string data = layout.Store ? std::string() : Deflate(plain, layout.Level, done, stopping);
  if (layout.Store) done += plain.size();
  if (stopping) return;
  // Deflate only when it makes the entry smaller.
  if (!layout.Store && data.size() < plain.size()) {
    w.Method = MethodDeflated;
  } else {
    data = std::move(plain);
  }
  // Each entry's header bytes come from the system's random source, on whichever thread.
  if (layout.Password != nullptr) {
    EncryptEntryData(*layout.Password, static_cast<uint8_t>(w.Crc >> 24), data);
    w.Flags |= ZipFlagEncrypted;
  }
  w.CompressedSize = static_cast<uint32_t>(data.size());
  packed.Data = std::move(data);
}

Written PutEntry(Sink& sink, const PackEntry& entry, Packed& packed) {
  Written w = packed.W;
  w.LocalOffset = static_cast<uint32_t>(sink.Offset);
  std::string header;
  PutLong(header, ZipLocalSignature);
  PutWord(header, VersionNeeded(w, entry.IsDirectory));
  // Flags: bit 0 when encrypted; sizes known in advance; and bit 11 clear: the name is in
  // the package's code page, its UTF-8 form is in the Unicode Path field.
  PutWord(header, w.Flags);
  PutWord(header, w.Method);
  PutWord(header, entry.DosTime);
  PutWord(header, entry.DosDate);
  PutLong(header, w.Crc);
  PutLong(header, w.CompressedSize);
  PutLong(header, w.UncompressedSize);
  PutWord(header, static_cast<uint16_t>(entry.StoredName.size()));
  PutWord(header, static_cast<uint16_t>(entry.Extra.size()));
  header += entry.StoredName;
  header += entry.Extra;
  sink.Put(header);
  sink.Put(packed.Data);
  packed = Packed{};  // the slot's memory goes back before the next file fills it
  return w;
}

void PutCentralHeader(std::string& out, const PackEntry& entry, const Written& w) {
  PutLong(out, ZipCentralSignature);
  PutWord(out, 20);  // made by: MS-DOS attributes, version 2.0
  PutWord(out, VersionNeeded(w, entry.IsDirectory));
  PutWord(out, w.Flags);
  PutWord(out, w.Method);
  PutWord(out, entry.DosTime);
  PutWord(out, entry.DosDate);
  PutLong(out, w.Crc);
  PutLong(out, w.CompressedSize);
  PutLong(out, w.UncompressedSize);
  PutWord(out, static_cast<uint16_t>(entry.StoredName.size()));
  PutWord(out, static_cast<uint16_t>(entry.Extra.size()));
  PutWord(out, 0);  // comment
  PutWord(out, 0);  // disk number start
  PutWord(out, 0);  // internal attributes
  PutLong(out, entry.IsDirectory ? DosDirectoryAttribute : 0);
  PutLong(out, w.LocalOffset);
  out += entry.StoredName;
  out += entry.Extra;
}

}  // namespace

uint64_t StoredPackageSize(const std::vector<PackEntry>& entries, const PackLayout& layout) {
  uint64_t size = layout.Stub.size() + TrailerSize + ZipEndRecordSize;
  for (const PackEntry& e : entries) {
    size += ZipLocalHeaderSize + ZipCentralHeaderSize + 2 * (e.StoredName.size() + e.Extra.size());
    if (!e.IsDirectory) size += e.Size;
    if (!e.IsDirectory && layout.Password != nullptr) size += EncryptionHeaderSize;
  }
  return size;
}

void WritePackage(std::ostream& out, const std::vector<PackEntry>& entries, const PackLayout& layout) {
  if (entries.size() > 0xFFFF) throw PackError("more than 65535 entries");
  Sink sink{out};
  sink.Put(layout.Stub);
  std::vector<Written> written;
  written.reserve(entries.size());

  // Every thread compresses one file at a time, and no more than two files per thread are
  // begun and not yet written: memory stays bounded for any number of files, while a thread
  // that finishes early still finds work behind a file that takes long.
  std::atomic<uint64_t> done{0};
  TOrderedWork work;
  work.Count = entries.size();
  work.Threads = layout.Threads == 0 ? 1 : layout.Threads;
  work.Window = 2 * static_cast<size_t>(work.Threads);
  std::vector<Packed> slots(work.Window);
  work.Make = [&](size_t i, const std::atomic<bool>& stopping) {
    PackData(entries[i], layout, slots[i % slots.size()], done, stopping);
  };
  work.Take = [&](size_t i) { written.push_back(PutEntry(sink, entries[i], slots[i % slots.size()])); };
  if (layout.Progress) work.Tick = [&] { layout.Progress(done); };
  RunOrderedWork(work);

  // The trailer's three words are scrambled with the time word of the last central header.
  uint16_t key = entries.empty() ? 0 : entries.back().DosTime;
  std::string trailer;
  PutWord(trailer, static_cast<uint16_t>(TrailerMarker ^ key));
  PutWord(trailer, static_cast<uint16_t>((layout.ConfirmLaunch ? OptionConfirmLaunch : 0) ^ key));
  PutWord(trailer, static_cast<uint16_t>(layout.LaunchIndex ^ key));
  sink.Put(trailer);

  uint32_t directoryOffset = static_cast<uint32_t>(sink.Offset);
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) PutCentralHeader(directory, entries[i], written[i]);
  sink.Put(directory);

  std::string end;
  PutLong(end, ZipEndSignature);
  PutWord(end, 0);  // this disk
  PutWord(end, 0);  // disk of the central directory
  PutWord(end, static_cast<uint16_t>(entries.size()));
  PutWord(end, static_cast<uint16_t>(entries.size()));
  PutLong(end, static_cast<uint32_t>(directory.size()));
  PutLong(end, directoryOffset);
  PutWord(end, 0);  // no archive comment
  sink.Put(end);
  errno = 0;
  out.flush();
  if (!out) throw PackError("cannot write the package: " + ErrnoWords(errno));
}

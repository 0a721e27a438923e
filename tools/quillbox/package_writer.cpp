// The package writer: the files cut into pieces, read and compressed on a pool of threads,
// a piece per thread, and written in the entries' order as they come back; then the
// settings trailer, the central directory and the end record.
#include "tools/quillbox/package_writer.h"

#include <zlib.h>

#include <errno.h>

#include <atomic>
#include <fstream>
#include <utility>

#include "sfxeng/zip_format.h"
#include "tools/quillbox/deflate_piece.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/ordered_work.h"
#include "tools/quillbox/zip_archive.h"
#include "tools/quillbox/zip_crypto.h"

namespace {

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint64_t EncryptionHeaderSize = 12;
// Pieces begun and not yet written, in pieces' worth of bytes: four per thread, so that a
// thread always finds the next piece while the writer waits for the one that is due, within
// limits that keep a 32-bit tool's memory in bounds.
constexpr uint64_t MinInFlightPieces = 16;
constexpr uint64_t MaxInFlightPieces = 256;

// What the central directory needs to know of an entry already written.
struct Written {
  uint16_t Flags = 0;  // bit 0 when encrypted; sizes always known in advance (no bit 3)
  uint16_t Method = MethodStored;
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint32_t LocalOffset = 0;
};

std::string Shown(const PackEntry& entry) { return ShownName(Utf8Path(entry.Source)); }

[[noreturn]] void ThrowChanged(const PackEntry& entry) {
  throw PackError(Shown(entry) + " changed while it was being packed (it is no longer " +
                  std::to_string(entry.Size) + " bytes)");
}

// Bytes [offset, offset + length) of the entry's file. The file must still have the size it
// had when it was collected, which the last piece checks: the pieces of a file that grew or
// shrank would not fit together.
std::string ReadRange(const PackEntry& entry, uint64_t offset, uint64_t length, bool last) {
  errno = 0;
  std::ifstream in(entry.Source, std::ios::binary);
  if (!in) throw PackError("cannot read " + Shown(entry) + ": " + ErrnoWords(errno));
  std::string bytes(static_cast<size_t>(length), '\0');
  if (offset != 0) in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  if (in.bad()) throw PackError("cannot read " + Shown(entry) + ": " + ErrnoWords(errno));
  if (static_cast<uint64_t>(in.gcount()) != length) ThrowChanged(entry);
  if (last && in.peek() != std::ifstream::traits_type::eof()) ThrowChanged(entry);
  return bytes;
}

// Empties a record and gives its strings' memory back. Assigning an empty record would not:
// a string keeps its capacity when an empty one is assigned to it, and each piece's slot
// would go on holding its bytes to the end of the run.
template <typename T>
void Release(T& record) {
  T gone = std::move(record);  // takes the buffers with it
  record = T{};
}

// A stretch of one entry's data, the unit of work: a folder or an empty file is one piece
// without bytes, a file one piece per DeflatePieceSize bytes or part of them.
struct Piece {
  size_t Entry = 0;
  uint64_t Offset = 0;
  uint64_t Length = 0;
  bool Last = true;  // the entry's last piece
};

std::vector<Piece> CutIntoPieces(const std::vector<PackEntry>& entries) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t size = entries[i].IsDirectory ? 0 : entries[i].Size;
    uint64_t offset = 0;
    do {
      uint64_t length = size - offset < DeflatePieceSize ? size - offset : DeflatePieceSize;
      pieces.push_back(Piece{i, offset, length, offset + length == size});
      offset += length;
    } while (offset < size);
  }
  return pieces;
}

// Deflate, folders and traditional encryption all came with version 2.0 of the format.
uint16_t VersionNeeded(const Written& w, bool isDirectory) {
  return (w.Method == MethodDeflated || isDirectory || (w.Flags & ZipFlagEncrypted)) ? 20 : 10;
}

uint16_t EntryFlags(const PackEntry& entry, const Written& w) {
  return static_cast<uint16_t>(w.Flags | (entry.Utf8Flag ? ZipFlagUtf8 : 0));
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

// A piece as it comes back from its worker: its CRC and its deflated bytes, and its plain
// bytes too where deflating did not make it smaller (or under --store), since then its
// entry may well be stored.
struct PackedPiece {
  uint32_t Crc = 0;
  std::string Deflated;
  std::string Plain;
  bool HavePlain = false;
};

// Reads, checks and compresses one piece. Levels above zlib's are libdeflate's, which
// cannot be primed with the bytes before the piece.
void PackPiece(const PackEntry& entry, const Piece& piece, const PackLayout& layout, PackedPiece& packed,
               std::atomic<uint64_t>& done, const std::atomic<bool>& stopping) {
  if (entry.IsDirectory || stopping) return;
  bool strong = !layout.Store && layout.Level > ZlibMaxLevel;
  uint64_t windowSize = 0;
  if (!layout.Store && !strong) windowSize = piece.Offset < DeflateWindowSize ? piece.Offset : DeflateWindowSize;
  std::string bytes = ReadRange(entry, piece.Offset - windowSize, windowSize + piece.Length, piece.Last);
  const char* plain = bytes.data() + windowSize;
  size_t length = static_cast<size_t>(piece.Length);
  packed.Crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(plain), static_cast<uInt>(length)));
  if (!layout.Store) {
    try {
      packed.Deflated = strong ? DeflatePieceStrong(plain, length, layout.Level, piece.Last)
                               : DeflatePiece(bytes.data(), static_cast<size_t>(windowSize), plain, length,
                                              layout.Level, piece.Last);
    } catch (const std::runtime_error& e) {
      throw PackError(Shown(entry) + ": " + e.what());
    }
  }
  if (layout.Store || packed.Deflated.size() >= length) {
    packed.Plain.assign(plain, length);
    packed.HavePlain = true;
  }
  done += length;
}

// An entry's pieces, gathered on the writing thread until its last one is in.
struct EntryInProgress {
  uint32_t Crc = 0;
  uint64_t PlainSize = 0;
  std::string Deflated;
  std::string Plain;
  bool PlainWhole = true;  // every piece so far kept its plain bytes
};

void Gather(EntryInProgress& e, PackedPiece& p, uint64_t length) {
  e.Crc = static_cast<uint32_t>(crc32_combine(e.Crc, p.Crc, static_cast<z_off_t>(length)));
  e.PlainSize += length;
  e.Deflated += p.Deflated;
  e.PlainWhole = e.PlainWhole && p.HavePlain;
  if (e.PlainWhole) {
    e.Plain += p.Plain;
  } else {
    Release(e.Plain);  // a stored entry would be read again: no copy is kept
  }
  Release(p);  // the slot's memory goes back at once
}

// An entry's data as the package stores it, with what its headers say of it.
struct Packed {
  Written W;  // all but LocalOffset, which only the writer knows
  std::string Data;
};

// Turns the gathered pieces into the entry's data: deflated where that is smaller, else
// stored (read once more if its pieces did not keep their plain bytes), then encrypted.
Packed FinishEntry(const PackEntry& entry, const PackLayout& layout, EntryInProgress& e) {
  Packed packed;
  Written& w = packed.W;
  w.Crc = e.Crc;
  w.UncompressedSize = static_cast<uint32_t>(e.PlainSize);
  if (!layout.Store && e.Deflated.size() < e.PlainSize) {
    w.Method = MethodDeflated;
    packed.Data = std::move(e.Deflated);
  } else if (e.PlainWhole) {
    packed.Data = std::move(e.Plain);
  } else {
    packed.Data = ReadRange(entry, 0, e.PlainSize, true);
    uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(packed.Data.data()),
                                               static_cast<uInt>(packed.Data.size())));
    if (crc != w.Crc) ThrowChanged(entry);
  }
  Release(e);
  // Each entry's header bytes come from the system's random source. The whole entry is
  // encrypted as one: the cipher's state runs on from each byte to the next.
  if (layout.Password != nullptr) {
    EncryptEntryData(*layout.Password, static_cast<uint8_t>(w.Crc >> 24), packed.Data);
    w.Flags |= ZipFlagEncrypted;
  }
  w.CompressedSize = static_cast<uint32_t>(packed.Data.size());
  return packed;
}

Written PutEntry(Sink& sink, const PackEntry& entry, const Packed& packed) {
  Written w = packed.W;
  w.LocalOffset = static_cast<uint32_t>(sink.Offset);
  ZipLocalEntry local;
  local.VersionNeeded = VersionNeeded(w, entry.IsDirectory);
  // Flags: bit 0 when encrypted; sizes known in advance; bit 11 on a UTF-8 name beyond
  // ASCII (a name in a code page has its UTF-8 form in the Unicode Path field instead).
  local.Flags = EntryFlags(entry, w);
  local.Method = w.Method;
  local.DosTime = entry.DosTime;
  local.DosDate = entry.DosDate;
  local.Crc = w.Crc;
  local.CompressedSize = w.CompressedSize;
  local.UncompressedSize = w.UncompressedSize;
  local.Name = entry.StoredName;
  local.Extra = entry.Extra;
  sink.Put(LocalHeaderBytes(local));
  sink.Put(packed.Data);
  return w;
}

void PutCentralHeader(std::string& out, const PackEntry& entry, const Written& w) {
  ZipCentralRecord record;
  record.MadeBy = ZipMadeByNtfs;  // MS-DOS attributes, names not in the OEM code page
  record.VersionNeeded = VersionNeeded(w, entry.IsDirectory);
  record.Flags = EntryFlags(entry, w);
  record.Method = w.Method;
  record.DosTime = entry.DosTime;
  record.DosDate = entry.DosDate;
  record.Crc = w.Crc;
  record.CompressedSize = w.CompressedSize;
  record.UncompressedSize = w.UncompressedSize;
  record.ExternalAttributes = entry.IsDirectory ? DosDirectoryAttribute : 0;
  record.LocalOffset = w.LocalOffset;
  record.Name = entry.StoredName;
  record.Extra = entry.Extra;
  out += CentralRecordBytes(record);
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

  // Every thread compresses one piece at a time, in package order, and the pieces begun
  // and not yet written hold at most InFlightPieces pieces' worth of bytes: memory stays
  // bounded for files of any number and size, while threads that finish early find work
  // behind a large file in the rest of its pieces and in the files after it.
  std::vector<Piece> pieces = CutIntoPieces(entries);
  unsigned threads = layout.Threads == 0 ? 1 : layout.Threads;
  uint64_t inFlightPieces = 4 * uint64_t{threads};
  if (inFlightPieces < MinInFlightPieces) inFlightPieces = MinInFlightPieces;
  if (inFlightPieces > MaxInFlightPieces) inFlightPieces = MaxInFlightPieces;
  std::atomic<uint64_t> done{0};
  TOrderedWork work;
  work.Count = pieces.size();
  work.Threads = threads;
  work.Window = pieces.size();
  work.Cost = [&](size_t i) { return pieces[i].Length; };
  work.Budget = inFlightPieces * DeflatePieceSize;
  std::vector<PackedPiece> slots(pieces.size());
  EntryInProgress current;
  work.Make = [&](size_t i, const std::atomic<bool>& stopping) {
    PackPiece(entries[pieces[i].Entry], pieces[i], layout, slots[i], done, stopping);
  };
  work.Take = [&](size_t i) {
    const Piece& piece = pieces[i];
    Gather(current, slots[i], piece.Length);
    if (!piece.Last) return;
    const PackEntry& entry = entries[piece.Entry];
    Packed packed;
    if (entry.IsDirectory) {
      Release(current);
    } else {
      packed = FinishEntry(entry, layout, current);
    }
    written.push_back(PutEntry(sink, entry, packed));
  };
  if (layout.Progress) work.Tick = [&] { layout.Progress(done); };
  RunOrderedWork(work);

  // The trailer's three words are scrambled with the time word of the last central header.
  uint16_t key = entries.empty() ? 0 : entries.back().DosTime;
  std::string trailer;
  AppendLe16(trailer, static_cast<uint16_t>(TrailerMarker ^ key));
  AppendLe16(trailer, static_cast<uint16_t>((layout.ConfirmLaunch ? OptionConfirmLaunch : 0) ^ key));
  AppendLe16(trailer, static_cast<uint16_t>(layout.LaunchIndex ^ key));
  sink.Put(trailer);

  uint32_t directoryOffset = static_cast<uint32_t>(sink.Offset);
  std::string directory;
  for (size_t i = 0; i < entries.size(); ++i) PutCentralHeader(directory, entries[i], written[i]);
  sink.Put(directory);

  std::string end;
  AppendLe32(end, ZipEndSignature);
  AppendLe16(end, 0);  // this disk
  AppendLe16(end, 0);  // disk of the central directory
  AppendLe16(end, static_cast<uint16_t>(entries.size()));
  AppendLe16(end, static_cast<uint16_t>(entries.size()));
  AppendLe32(end, static_cast<uint32_t>(directory.size()));
  AppendLe32(end, directoryOffset);
  AppendLe16(end, 0);  // no archive comment
  sink.Put(end);
  errno = 0;
  out.flush();
  if (!out) throw PackError("cannot write the package: " + ErrnoWords(errno));
}

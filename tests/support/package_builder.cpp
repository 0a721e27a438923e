// Test support: the package fixture builder (stub, entries, trailer, central directory, end
// record), with zlib for raw deflate and CRC-32 and our own traditional PKWARE encryption.
#include "tests/support/package_builder.h"

#include <zlib.h>

#include <stdexcept>

#include "sfxeng/zip_format.h"

namespace qbtest {
namespace {

// The traditional PKWARE cipher, encrypting side: the same key schedule the engine
// decrypts with, driven by the plain bytes.
struct Cipher {
  uint32_t Key0 = 305419896u;
  uint32_t Key1 = 591751049u;
  uint32_t Key2 = 878082192u;

  static uint32_t CrcByte(uint32_t crc, uint8_t b) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
  }
  void Update(uint8_t plain) {
    Key0 = CrcByte(Key0, plain);
    Key1 = (Key1 + (Key0 & 0xFF)) * 134775813u + 1;
    Key2 = CrcByte(Key2, static_cast<uint8_t>(Key1 >> 24));
  }
  uint8_t StreamByte() const {
    uint32_t t = (Key2 & 0xFFFF) | 2;
    return static_cast<uint8_t>(((t * (t ^ 1)) >> 8) & 0xFF);
  }
  std::string Encrypt(const std::string& plain) {
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) {
      uint8_t p = static_cast<uint8_t>(plain[i]);
      out[i] = static_cast<char>(p ^ StreamByte());
      Update(p);
    }
    return out;
  }
};

// One entry's bytes and header values, worked out before anything is laid out.
struct Prepared {
  std::string Payload;  // encryption header (if any) + data, as stored in the file
  uint32_t Crc = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t Flags = 0;
};

Prepared Prepare(const FixtureEntry& e, size_t index) {
  Prepared p;
  std::string data;
  if (e.Compressed)
    data = *e.Compressed;
  else if (e.Method == 8)
    data = RawDeflate(e.Data, e.Level, e.Strategy);
  else
    data = e.Data;
  p.Crc = e.Crc ? *e.Crc : Crc32(e.Data);
  p.UncompressedSize = static_cast<uint32_t>(e.Data.size());
  p.Flags = static_cast<uint16_t>(e.Flags | (e.Password.empty() ? 0 : 1) | (e.DataDescriptor ? 8 : 0));
  if (!e.Password.empty()) {
    Cipher cipher;
    for (char c : e.Password) cipher.Update(static_cast<uint8_t>(c));
    std::string header = RandomBytes(11, 0xC0FFEEu + static_cast<uint32_t>(index));
    // The check byte: the CRC's high byte, or the time word's high byte when the CRC is
    // only known from the data descriptor.
    header.push_back(static_cast<char>(e.DataDescriptor ? (e.DosTime >> 8) : (p.Crc >> 24)));
    // Two statements: the header must go through the cipher before the data.
    p.Payload = cipher.Encrypt(header);
    p.Payload += cipher.Encrypt(data);
  } else {
    p.Payload = data;
  }
  p.CompressedSize = static_cast<uint32_t>(p.Payload.size());
  return p;
}

void PutLocalHeader(std::string& out, const FixtureEntry& e, const Prepared& p) {
  const std::string& name = e.LocalName ? *e.LocalName : e.Name;
  AppendLe32(out, e.LocalSignature ? *e.LocalSignature : 0x04034B50u);
  AppendLe16(out, 20);  // version needed
  AppendLe16(out, p.Flags);
  AppendLe16(out, e.Method);
  AppendLe16(out, e.DosTime);
  AppendLe16(out, e.DosDate);
  // With a data descriptor the CRC and sizes are known only after the data.
  AppendLe32(out, e.DataDescriptor ? 0 : p.Crc);
  AppendLe32(out, e.LocalCompressedSize ? *e.LocalCompressedSize : e.DataDescriptor ? 0 : p.CompressedSize);
  uint32_t localSize = e.DataDescriptor ? 0 : p.UncompressedSize;
  if (e.LocalUncompressedSize) localSize = static_cast<uint32_t>(*e.LocalUncompressedSize);
  AppendLe32(out, localSize);
  AppendLe16(out, static_cast<uint16_t>(name.size()));
  AppendLe16(out, static_cast<uint16_t>(e.LocalExtra.size()));
  out += name;
  out += e.LocalExtra;
}

void PutDescriptor(std::string& out, const FixtureEntry& e, const Prepared& p) {
  if (e.DescriptorSignature) AppendLe32(out, 0x08074B50u);
  AppendLe32(out, p.Crc);
  AppendLe32(out, p.CompressedSize);
  AppendLe32(out, p.UncompressedSize);
}

void PutCentralHeader(std::string& out, const FixtureEntry& e, const Prepared& p, uint32_t localOffset) {
  AppendLe32(out, e.CentralSignature ? *e.CentralSignature : 0x02014B50u);
  AppendLe16(out, 20);  // version made by
  AppendLe16(out, 20);  // version needed
  AppendLe16(out, p.Flags);
  AppendLe16(out, e.Method);
  AppendLe16(out, e.DosTime);
  AppendLe16(out, e.DosDate);
  AppendLe32(out, p.Crc);
  AppendLe32(out, p.CompressedSize);
  AppendLe32(out, p.UncompressedSize);
  AppendLe16(out, e.CentralNameLength ? *e.CentralNameLength : static_cast<uint16_t>(e.Name.size()));
  AppendLe16(out, static_cast<uint16_t>(e.CentralExtra.size()));
  AppendLe16(out, static_cast<uint16_t>(e.CentralComment.size()));
  AppendLe16(out, 0);  // disk number start
  AppendLe16(out, 0);  // internal attributes
  AppendLe32(out, e.ExternalAttributes);
  AppendLe32(out, localOffset);
  out += e.Name;
  out += e.CentralExtra;
  out += e.CentralComment;
}

}  // namespace

FixtureEntry MakeEntry(const std::string& name, const std::string& data, uint16_t method) {
  FixtureEntry e;
  e.Name = name;
  e.Data = data;
  e.Method = method;
  return e;
}

BuiltPackage BuildPackage(const std::vector<FixtureEntry>& entries, const FixtureOptions& options) {
  BuiltPackage built;
  std::string& out = built.Bytes;
  out = options.Stub;

  std::vector<Prepared> prepared;
  for (size_t i = 0; i < entries.size(); ++i) prepared.push_back(Prepare(entries[i], i));

  std::vector<int> order = options.DataOrder;
  if (order.empty())
    for (size_t i = 0; i < entries.size(); ++i) order.push_back(static_cast<int>(i));
  if (order.size() != entries.size()) throw std::invalid_argument("DataOrder must name every entry once");

  built.LocalHeaderOffsets.assign(entries.size(), 0);
  for (int i : order) {
    const FixtureEntry& e = entries.at(static_cast<size_t>(i));
    const Prepared& p = prepared[static_cast<size_t>(i)];
    built.LocalHeaderOffsets[static_cast<size_t>(i)] = static_cast<uint32_t>(out.size());
    PutLocalHeader(out, e, p);
    out += p.Payload;
    if (e.DataDescriptor) PutDescriptor(out, e, p);
  }

  // The trailer's words are scrambled with the time word of the central header written last.
  uint16_t key = entries.empty() ? 0 : entries.back().DosTime;
  if (options.TrailerKey) key = *options.TrailerKey;
  if (options.WriteTrailer) {
    AppendLe16(out, static_cast<uint16_t>(options.Marker ^ key));
    AppendLe16(out, static_cast<uint16_t>(options.OptionWord ^ key));
    AppendLe16(out, static_cast<uint16_t>(options.LaunchIndex ^ key));
  }

  built.DirectoryOffset = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < entries.size(); ++i)
    PutCentralHeader(out, entries[i], prepared[i], built.LocalHeaderOffsets[i]);
  uint32_t directorySize = static_cast<uint32_t>(out.size()) - built.DirectoryOffset;

  built.EndRecordOffset = static_cast<uint32_t>(out.size());
  uint16_t count = options.EntryCount ? *options.EntryCount : static_cast<uint16_t>(entries.size());
  AppendLe32(out, 0x06054B50u);
  AppendLe16(out, 0);  // this disk
  AppendLe16(out, 0);  // disk of the central directory
  AppendLe16(out, count);
  AppendLe16(out, count);
  AppendLe32(out, options.DirectorySize ? *options.DirectorySize : directorySize);
  AppendLe32(out, options.DirectoryOffset ? *options.DirectoryOffset : built.DirectoryOffset);
  AppendLe16(out, static_cast<uint16_t>(options.ArchiveComment.size()));
  out += options.ArchiveComment;
  out += options.AfterEndRecord;
  return built;
}

std::string RawDeflate(const std::string& data, int level, int strategy) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string RandomBytes(size_t size, uint32_t seed) {
  // xorshift32; a zero seed would stay zero forever.
  uint32_t x = seed ? seed : 0x9E3779B9u;
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace qbtest

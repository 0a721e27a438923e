// The PE32 reader and writer of `quillbox pack`: header checks, the section table, the last
// section's replacement and the image checksum. Every part of the stub is bounded by the
// file (Need()) before its fields are read, so a damaged stub is refused, never over-read.
#include "tools/quillbox/pe_image.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>

namespace {

constexpr uint16_t MachineI386 = 0x14C;
constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint16_t SubsystemGui = 2;
constexpr uint32_t CoffHeaderSize = 20;
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t MinOptionalSize = OptDirectories;  // the fixed part before the directories
constexpr uint32_t MaxDirectories = 16;

// Reads width bytes, low byte first, by starting at the highest one: 4C 01 with width 2 gives
// 0x01, then 0x014C. The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended
// over the others. Nothing is bounded here, so the caller must have checked the range.
uint32_t Get(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The reverse of Get(): 0x14C with width 2 is stored as 4C 01. Bits above width bytes are dropped,
// and the bytes must already exist, since b is not grown.
void Put(std::string& b, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The one check on the stub's bytes: [at, at + size) must lie inside the file.
void Need(const std::string& b, uint64_t at, uint64_t size, const std::string& what, const char* part) {
  // The order of the two tests matters: only once at <= b.size() is known can the subtraction not
  // wrap. Writing at + size > b.size() instead could overflow on a huge offset. In a file of 100
  // bytes, 20 bytes at 90 are refused because only 10 remain.
  if (at > b.size() || size > b.size() - at) throw ImageError(what + " is cut short: its " + part + " lies beyond the end of the file");
}

std::string Hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// The sum is made in 64 bits, so a value near 4 GiB is refused instead of wrapping to a small one.
// 0x1234 aligned to 0x200 gives 0x1400; an exact multiple stays as it is. The alignment must not
// be 0.
uint32_t AlignUp(uint64_t value, uint32_t alignment) {
  uint64_t aligned = (value + alignment - 1) / alignment * alignment;
  if (aligned > 0xFFFFFFFFu) throw ImageError("the program image would pass 4 GiB");
  return static_cast<uint32_t>(aligned);
}

// Clearing the lowest set bit leaves 0 only for a power of two: 0x200 & 0x1FF is 0, but 0x300 &
// 0x2FF is 0x200. Zero is refused explicitly because AlignUp() divides by these values.
bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

PeImage ParseGuiProgram(std::string bytes, const std::string& what) {
  const std::string notGui = what + " is not a 32-bit Windows GUI program: ";
  PeImage image;
  image.Bytes = std::move(bytes);
  const std::string& b = image.Bytes;
  // The 0x40 bytes also cover the four at 0x3C that are read next.
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') throw ImageError(notGui + "it does not begin with an MZ header");
  image.PeOffset = Get(b, 0x3C, 4);
  // This bounds the signature and the whole COFF header, so the fields at coff need no Need() of
  // their own. The length 4 is given for the signature because it contains NULs.
  if (image.PeOffset > b.size() || b.size() - image.PeOffset < 4 + CoffHeaderSize || b.compare(image.PeOffset, 4, std::string("PE\0\0", 4)) != 0)
    throw ImageError(notGui + "it has no PE signature (an MS-DOS program?)");
  uint32_t coff = image.PeOffset + 4;
  uint16_t machine = static_cast<uint16_t>(Get(b, coff, 2));
  if (machine != MachineI386)
    throw ImageError(notGui + "its machine is " + Hex(machine) + (machine == 0x8664 ? " (x64)" : "") + ", not i386 (0x14C)");
  uint32_t sectionCount = Get(b, coff + 2, 2);
  uint32_t optionalSize = Get(b, coff + 16, 2);
  image.OptionalOffset = coff + CoffHeaderSize;
  // Only the magic is bounded at first, so that a 64-bit program is reported as such before the
  // size of its header is judged.
  Need(b, image.OptionalOffset, 2, what, "optional header");
  uint16_t magic = static_cast<uint16_t>(Get(b, image.OptionalOffset, 2));
  if (magic != MagicPe32)
    throw ImageError(notGui + "its optional header is " + Hex(magic) + (magic == 0x20B ? " (PE32+, 64-bit)" : "") + ", not PE32 (0x10B)");
  if (optionalSize < MinOptionalSize) throw ImageError(notGui + "its optional header is too short");
  Need(b, image.OptionalOffset, optionalSize, what, "optional header");
  uint16_t subsystem = static_cast<uint16_t>(Get(b, image.OptionalOffset + 68, 2));
  if (subsystem != SubsystemGui)
    throw ImageError(notGui + "its subsystem is " + std::to_string(subsystem) + (subsystem == 3 ? " (console)" : "") +
                     ", not Windows GUI (2)");

  image.SectionAlignment = Get(b, image.OptionalOffset + 32, 4);
  image.FileAlignment = Get(b, image.OptionalOffset + 36, 4);
  image.SizeOfHeaders = Get(b, image.OptionalOffset + 60, 4);
  // The count in the header is only a claim; it is cut to the entries that optionalSize has room
  // for. With optionalSize 200, (200 - 96) / 8 leaves 13 even if 16 are claimed. Directory()
  // relies on this to read without a bounds check.
  image.DirectoryCount = std::min(Get(b, image.OptionalOffset + 92, 4), (optionalSize - MinOptionalSize) / 8);
  image.DirectoryCount = std::min(image.DirectoryCount, MaxDirectories);
  if (!PowerOfTwo(image.FileAlignment) || !PowerOfTwo(image.SectionAlignment) || image.FileAlignment > image.SectionAlignment)
    throw ImageError(what + " has a damaged optional header (alignments " + Hex(image.FileAlignment) + " and " +
                     Hex(image.SectionAlignment) + ")");
  image.SectionTableOffset = image.OptionalOffset + optionalSize;
  Need(b, image.SectionTableOffset, uint64_t{SectionHeaderSize} * sectionCount, what, "section table");
  image.RawEnd = std::min<uint32_t>(image.SizeOfHeaders, static_cast<uint32_t>(b.size()));
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint32_t s = image.SectionTableOffset + SectionHeaderSize * i;
    PeSection section;
    section.Name = b.substr(s, 8);
    // A name of exactly 8 characters has no NUL in the table, hence the bounded length.
    section.Name.resize(strnlen(section.Name.c_str(), 8));
    section.VirtualSize = Get(b, s + 8, 4);
    section.VirtualAddress = Get(b, s + 12, 4);
    section.RawSize = Get(b, s + 16, 4);
    section.RawOffset = Get(b, s + 20, 4);
    section.Characteristics = Get(b, s + 36, 4);
    // A section without file data may carry any RawOffset, so it is neither checked nor counted in
    // RawEnd.
    if (section.RawSize != 0) {
      Need(b, section.RawOffset, section.RawSize, what, ("section " + section.Name).c_str());
      image.RawEnd = std::max(image.RawEnd, section.RawOffset + section.RawSize);
    }
    image.Sections.push_back(section);
  }
  return image;
}

// An index past DirectoryCount yields Rva 0 and Size 0, which the resource code treats like a
// program without resources.
PeDirectory Directory(const PeImage& image, int index) {
  PeDirectory d;
  if (static_cast<uint32_t>(index) >= image.DirectoryCount) return d;
  uint32_t at = image.OptionalOffset + OptDirectories + 8 * static_cast<uint32_t>(index);
  d.Rva = Get(image.Bytes, at, 4);
  d.Size = Get(image.Bytes, at + 4, 4);
  return d;
}

// The range uses the larger of the two sizes, so a section at 0x1000 with VirtualSize 0x234 and
// RawSize 0x400 holds 0x1300. A hit therefore does not prove that file data exists at rva;
// FileOffsetOf() tests that separately.
int SectionOfRva(const PeImage& image, uint32_t rva) {
  for (size_t i = 0; i < image.Sections.size(); ++i) {
    const PeSection& s = image.Sections[i];
    uint64_t end = uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.RawSize);
    if (rva >= s.VirtualAddress && rva < end) return static_cast<int>(i);
  }
  return -1;
}

// With a section at address 0x1000 and file offset 0x400, rva 0x1010 becomes 0x410. The whole
// range must fit in RawSize, because the part of a section beyond it exists only in memory.
uint32_t FileOffsetOf(const PeImage& image, uint32_t rva, uint32_t size, const char* what) {
  int i = SectionOfRva(image, rva);
  if (i >= 0) {
    const PeSection& s = image.Sections[i];
    uint64_t inside = rva - s.VirtualAddress;
    if (inside + size <= s.RawSize) return static_cast<uint32_t>(s.RawOffset + inside);
  }
  throw ImageError(std::string("the stub's ") + what + " at address " + Hex(rva) + " lies outside its sections' file data");
}

// WithResources() calls this before the section exists, to build data addresses, and
// ReplaceLastSection() calls it again to place the section. Both must get the same answer or the
// resources would point elsewhere. A last section at 0x3000 of 0x1234 bytes ends at 0x4234, which
// gives 0x5000 with an alignment of 0x1000.
uint32_t NewSectionAddress(const PeImage& image) {
  uint64_t virtualEnd = image.SizeOfHeaders;
  for (const PeSection& s : image.Sections)
    virtualEnd = std::max<uint64_t>(virtualEnd, uint64_t{s.VirtualAddress} + std::max(s.VirtualSize, s.RawSize));
  return AlignUp(virtualEnd, image.SectionAlignment);
}

// Works on a copy, so a throw midway leaves image untouched, and image does not describe the
// returned bytes: parse those again for their offsets. contents must already be built for the
// address the section keeps or gets. name is used only for a new section.
std::string ReplaceLastSection(const PeImage& image, int sectionIndex, const std::string& name,
                               const std::string& contents, int directory) {
  std::string out = image.Bytes;
  PeSection section;
  uint32_t headerAt = 0;
  uint32_t oldRaw = 0;
  // Whatever follows the section would be cut off or overlaid when the section grows.
  if (image.Bytes.size() > image.RawEnd)
    throw ImageError("the stub has " + std::to_string(image.Bytes.size() - image.RawEnd) +
                     " bytes behind its last section (is it a package, or a signed program?)");
  if (sectionIndex >= 0) {
    section = image.Sections[sectionIndex];
    for (size_t i = 0; i < image.Sections.size(); ++i) {
      const PeSection& s = image.Sections[i];
      if (static_cast<int>(i) == sectionIndex) continue;
      // Last must hold both in memory and in the file, since the section table need not be in
      // either order.
      if (s.VirtualAddress >= section.VirtualAddress || (s.RawSize != 0 && s.RawOffset >= section.RawOffset))
        throw ImageError("the stub's section " + section.Name + " is not its last section (" + s.Name + " follows it)");
    }
    headerAt = image.SectionTableOffset + 40 * static_cast<uint32_t>(sectionIndex);
    oldRaw = section.RawSize;
    // An empty section has no file position to keep, so its data goes behind everything else.
    if (section.RawSize == 0) section.RawOffset = AlignUp(image.RawEnd, image.FileAlignment);
  } else {
    // A new section behind all others, in the room that the headers leave.
    headerAt = image.SectionTableOffset + 40 * static_cast<uint32_t>(image.Sections.size());
    // The new table entry must end before the first section's data, even where that begins below
    // SizeOfHeaders.
    uint32_t firstRaw = image.SizeOfHeaders;
    for (const PeSection& s : image.Sections)
      if (s.RawSize != 0) firstRaw = std::min(firstRaw, s.RawOffset);
    if (headerAt + 40 > firstRaw || headerAt + 40 > out.size()) throw ImageError("the stub has no resource section and no room in its headers for one");
    section.Name = name;
    section.VirtualAddress = NewSectionAddress(image);
    section.RawOffset = AlignUp(image.RawEnd, image.FileAlignment);
    section.Characteristics = SectionInitialisedData | SectionReadable;
    Put(out, image.PeOffset + 6, static_cast<uint32_t>(image.Sections.size() + 1), 2);
    std::string header(40, '\0');
    // The name is cut to 8 bytes and NUL-padded. Replacing all 40 bytes also clears the fields
    // that the Put() calls below do not set.
    header.replace(0, std::min<size_t>(name.size(), 8), name.substr(0, 8));
    out.replace(headerAt, 40, header);
  }
  section.VirtualSize = static_cast<uint32_t>(contents.size());
  section.RawSize = AlignUp(contents.size(), image.FileAlignment);
  // Drops the old contents, or pads up to the aligned start of a new section.
  out.resize(section.RawOffset, '\0');
  out += contents;
  out.resize(uint64_t{section.RawOffset} + section.RawSize, '\0');

  Put(out, headerAt + 8, section.VirtualSize, 4);
  Put(out, headerAt + 12, section.VirtualAddress, 4);
  Put(out, headerAt + 16, section.RawSize, 4);
  Put(out, headerAt + 20, section.RawOffset, 4);
  Put(out, headerAt + 36, section.Characteristics, 4);

  uint32_t opt = image.OptionalOffset;
  // The end of this section is the end of the image only because it is the last one: 0x5000 +
  // 0x1234 gives 0x7000 with an alignment of 0x1000.
  Put(out, opt + OptSizeOfImage, AlignUp(uint64_t{section.VirtualAddress} + section.VirtualSize, image.SectionAlignment), 4);
  if (section.Characteristics & SectionInitialisedData) {
    uint32_t initialised = Get(out, opt + OptSizeOfInitialisedData, 4);
    // Swaps the old raw size for the new one: 0x3000 - 0x800 + 0x1400 is 0x3C00. oldRaw is 0 for a
    // new section.
    Put(out, opt + OptSizeOfInitialisedData, initialised - oldRaw + section.RawSize, 4);
  }
  if (static_cast<uint32_t>(directory) >= image.DirectoryCount)
    throw ImageError("the stub's optional header has no data directory " + std::to_string(directory));
  Put(out, opt + OptDirectories + 8 * static_cast<uint32_t>(directory), section.VirtualAddress, 4);
  Put(out, opt + OptDirectories + 8 * static_cast<uint32_t>(directory) + 4, section.VirtualSize, 4);
  // Must stay the last change, since the sum covers the headers written above.
  Put(out, opt + OptChecksum, ComputeImageChecksum(out, opt + OptChecksum), 4);
  return out;
}

// May be called with chunks of any size, in file order; ChecksumOffset must be set before the
// first call. Length is the file position of the current byte, and an odd byte at a chunk's end
// waits in Pending for the next call.
void ImageChecksum::Add(const char* data, size_t size) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i, ++Length) {
    // Whole words, none pending, before or past the checksum field: summed in one run. The
    // word-by-word fold keeps Sum 0 while every word is 0 and in 1..0xFFFF after, congruent
    // to the plain sum modulo 0xFFFF; the run's sum is folded to the same value at once.
    if (Pending < 0) {
      uint64_t room = size - i;
      // A run stops at the checksum field and none starts inside it. With the field at 216 and
      // 1000 bytes given, 108 words are summed at once, the four field bytes go one by one as
      // zeros, and the remaining 780 bytes form a second run.
      if (Length < ChecksumOffset + 4) room = Length < ChecksumOffset ? std::min<uint64_t>(room, ChecksumOffset - Length) : 0;
      size_t words = static_cast<size_t>(room / 2);
      if (words > 0) {
        uint64_t total = Sum;
        for (size_t k = 0; k < words; ++k) total += bytes[i + 2 * k] | static_cast<uint32_t>(bytes[i + 2 * k + 1]) << 8;
        // A plain % 0xFFFF would turn a sum of 0xFFFF into 0. Two words of 0xFFFF total 0x1FFFE,
        // and this yields 0xFFFF, just as folding after each word does.
        Sum = total == 0 ? 0 : static_cast<uint32_t>((total - 1) % 0xFFFF + 1);
        i += 2 * words;
        Length += 2 * words;
        if (i >= size) break;
      }
    }
    uint8_t byte = bytes[i];
    if (Length >= ChecksumOffset && Length < ChecksumOffset + 4) byte = 0;
    if (Pending < 0) {
      Pending = byte;
      continue;
    }
    Sum += static_cast<uint32_t>(Pending) | static_cast<uint32_t>(byte) << 8;
    // One fold is enough: two values of at most 0xFFFF add up to at most 0x1FFFE, which folds to
    // 0xFFFF.
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
    Pending = -1;
  }
}

// Changes no state: the pending byte is added to a local copy of the sum.
uint32_t ImageChecksum::Finish() const {
  uint32_t sum = Sum;
  if (Pending >= 0) {  // an odd last byte counts as a word with a zero high byte
    sum += static_cast<uint32_t>(Pending);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint32_t>((sum & 0xFFFF) + Length);
}

uint32_t ComputeImageChecksum(const std::string& bytes, uint64_t checksumOffset) {
  ImageChecksum sum;
  sum.ChecksumOffset = checksumOffset;
  sum.Add(bytes.data(), bytes.size());
  return sum.Finish();
}

// The 24 bytes are the signature and the COFF header, so a PE header at 128 puts the field at 128
// + 24 + 64 = 216. A real field is never at 0, which leaves 0 free to mean failure.
uint64_t ChecksumFieldOffset(const std::string& header) {
  if (header.size() < 0x40 || header[0] != 'M' || header[1] != 'Z') return 0;
  size_t pe = Get(header, 0x3C, 4);
  if (pe > header.size() || header.size() - pe < 24 + OptChecksum + 4 || header.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
    return 0;
  return pe + 24 + OptChecksum;
}

// Call it after the last byte of the file is written, since later changes make the sum stale.
// Stamping twice is harmless: the old value counts as zero.
void StampFileChecksum(const std::filesystem::path& path) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) throw ImageError("cannot open " + path.string() + " to set its checksum");
  std::string header(4096, '\0');
  file.read(header.data(), static_cast<std::streamsize>(header.size()));
  header.resize(static_cast<size_t>(file.gcount()));
  uint64_t field = ChecksumFieldOffset(header);
  if (field == 0) throw ImageError(path.string() + " does not begin with a PE header");
  // A file shorter than 4096 bytes has set the end and fail bits, and with those left standing the
  // loop below would not run.
  file.clear();
  file.seekg(0);
  ImageChecksum sum;
  sum.ChecksumOffset = field;
  std::string chunk(1 << 20, '\0');
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and fails the stream, but gcount() still tells how many
    // bytes to add.
    sum.Add(chunk.data(), static_cast<size_t>(file.gcount()));
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error apart.
  if (file.bad()) throw ImageError("cannot read " + path.string());
  file.clear();
  std::string value(4, '\0');
  Put(value, 0, sum.Finish(), 4);
  // The seek is also what allows the stream to change from reading to writing.
  file.seekp(static_cast<std::streamoff>(field));
  file.write(value.data(), 4);
  // Pushes the buffered bytes out so that a failed write shows in the test below.
  file.flush();
  if (!file) throw ImageError("cannot write the checksum of " + path.string());
}

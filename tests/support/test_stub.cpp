// The stand-in stub, laid out by hand: MS-DOS header, PE signature, COFF header, PE32
// optional header with 16 data directories, section table, then .text (one `ret`), .rsrc
// and optionally .reloc, each at a file offset that is a multiple of 0x200 and a virtual
// address that is a multiple of 0x1000.
#include "tests/support/test_stub.h"

#include "sfxeng/zip_format.h"

#include <string.h>

#include <vector>

namespace qbtest {
namespace {

constexpr uint32_t FileAlignment = 0x200;
constexpr uint32_t SectionAlignment = 0x1000;
constexpr uint32_t PeOffset = 0x40;
constexpr uint32_t OptionalOffset = PeOffset + 4 + 20;
constexpr uint32_t OptionalSize = 96 + 16 * 8;
constexpr uint32_t SectionTable = OptionalOffset + OptionalSize;

// A 2- or 4-byte field at `at`, the string grown to hold it.
void Put(std::string& b, size_t at, uint32_t value, int width) {
  if (b.size() < at + width) b.resize(at + width, '\0');
  if (width == 2)
    StoreLe16At(b, at, static_cast<uint16_t>(value));
  else
    StoreLe32At(b, at, value);
}

uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// One resource of the fixture: a type and a name (a number, or a name when the string is
// not empty), always language 0x409.
struct Leaf {
  uint16_t TypeId;
  std::string TypeName;
  uint16_t NameId;
  std::string NameName;
  std::string Data;
};

std::string IconImage16() {
  std::string image;
  Put(image, 0, 40, 4);   // BITMAPINFOHEADER size
  Put(image, 4, 16, 4);   // width
  Put(image, 8, 32, 4);   // height: colour rows and mask rows
  Put(image, 12, 1, 2);   // planes
  Put(image, 14, 1, 2);   // bits per pixel
  Put(image, 20, 128, 4); // image size
  Put(image, 40, 0x000000, 4);  // colour 0 black
  Put(image, 44, 0xFFFFFF, 4);  // colour 1 white
  image.resize(48 + 64, '\x55');  // colour rows: stripes
  image.resize(48 + 64 + 64, '\0');  // mask rows: every pixel opaque
  return image;
}

std::string GroupIcon(uint32_t imageSize) {
  std::string g;
  Put(g, 0, 0, 2);  // reserved
  Put(g, 2, 1, 2);  // type icon
  Put(g, 4, 1, 2);  // one image
  g += std::string("\x10\x10\x02\x00", 4);  // 16x16, 2 colours
  Put(g, 10, 1, 2);  // planes
  Put(g, 12, 1, 2);  // bits
  Put(g, 14, imageSize, 4);
  Put(g, 18, 1, 2);  // RT_ICON 1
  return g;
}

// VS_VERSIONINFO with the fixed information only: file version 9.8.7.6.
std::string FixtureVersion() {
  std::string v;
  Put(v, 2, 52, 2);  // value length
  Put(v, 4, 0, 2);   // binary
  v += Utf16(std::string("VS_VERSION_INFO", 16));
  v.resize(40, '\0');
  const uint32_t fixed[13] = {0xFEEF04BD, 0x10000, 0x90008, 0x70006, 0x90008, 0x70006, 0x3F, 0, 0x40004, 1, 0, 0, 0};
  for (uint32_t f : fixed) Put(v, v.size(), f, 4);
  Put(v, 0, static_cast<uint32_t>(v.size()), 2);
  return v;
}

// A tree in which every type has one name and every name one language, laid out as: root
// table, the types' name tables, the names' language tables, the data entries, the names,
// then the data on 8-byte boundaries. Leaves must come in the tree's order.
std::string ResourceSection(const std::vector<Leaf>& leaves, uint32_t rva, bool loop) {
  const uint32_t n = static_cast<uint32_t>(leaves.size());
  const uint32_t root = 0, nameTables = 16 + 8 * n, languageTables = nameTables + 24 * n;
  const uint32_t dataEntries = languageTables + 24 * n;
  uint32_t strings = dataEntries + 16 * n;
  std::string s;
  uint32_t namedTypes = 0;
  for (const Leaf& l : leaves) namedTypes += l.TypeName.empty() ? 0 : 1;
  Put(s, root + 12, namedTypes, 2);
  Put(s, root + 14, n - namedTypes, 2);
  auto name = [&](const std::string& text) {
    uint32_t at = strings;
    Put(s, at, static_cast<uint32_t>(text.size()), 2);
    s.resize(at + 2);
    s += Utf16(text);
    strings = static_cast<uint32_t>(s.size());
    return 0x80000000u | at;
  };
  s.resize(strings, '\0');
  for (uint32_t i = 0; i < n; ++i) {
    const Leaf& l = leaves[i];
    uint32_t typeEntry = root + 16 + 8 * i;
    Put(s, typeEntry, l.TypeName.empty() ? l.TypeId : name(l.TypeName), 4);
    Put(s, typeEntry + 4, 0x80000000u | (loop ? root : nameTables + 24 * i), 4);
    uint32_t nameTable = nameTables + 24 * i;
    Put(s, nameTable + (l.NameName.empty() ? 14 : 12), 1, 2);
    Put(s, nameTable + 16, l.NameName.empty() ? l.NameId : name(l.NameName), 4);
    Put(s, nameTable + 20, 0x80000000u | (languageTables + 24 * i), 4);
    uint32_t languageTable = languageTables + 24 * i;
    Put(s, languageTable + 14, 1, 2);
    Put(s, languageTable + 16, 0x409, 4);
    Put(s, languageTable + 20, dataEntries + 16 * i, 4);
  }
  for (uint32_t i = 0; i < n; ++i) {
    s.resize(Align(static_cast<uint32_t>(s.size()), 8), '\0');
    Put(s, dataEntries + 16 * i, rva + static_cast<uint32_t>(s.size()), 4);
    Put(s, dataEntries + 16 * i + 4, static_cast<uint32_t>(leaves[i].Data.size()), 4);
    s += leaves[i].Data;
  }
  return s;
}

struct Section {
  const char* Name;
  std::string Data;
  uint32_t Characteristics;
};

}  // namespace

uint32_t ReferenceChecksum(const std::string& image, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    if (i == field || i == field + 2) continue;
    uint32_t word = static_cast<uint8_t>(image[i]);
    if (i + 1 < image.size()) word |= static_cast<uint32_t>(static_cast<uint8_t>(image[i + 1])) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<uint32_t>(sum + image.size());
}

std::string TestStub(const TestStubOptions& o) {
  std::vector<Section> sections;
  sections.push_back({".text", std::string("\x31\xC0\xC3", 3), 0x60000020});  // xor eax, eax; ret
  const uint32_t rsrcRva = SectionAlignment * 2;
  if (o.Resources) {
    std::string icon = IconImage16();
    std::vector<Leaf> leaves = {
        {0, "QBTEST", 0, "KEEP", TestStubKeptData},
        {3, "", 1, "", icon},
        {14, "", 1, "", GroupIcon(static_cast<uint32_t>(icon.size()))},
        {16, "", 1, "", FixtureVersion()},
        {24, "", 1, "", TestStubManifest},
    };
    sections.push_back({".rsrc", ResourceSection(leaves, rsrcRva, o.CorruptResourceLoop), 0x40000040});
  }
  if (o.SectionBehindResources) sections.push_back({".reloc", std::string("\0\x10\0\0\x08\0\0\0", 8), 0x42000040});

  std::string b(FileAlignment, '\0');
  if (o.Mz) b.replace(0, 2, "MZ");
  Put(b, 0x3C, PeOffset, 4);  // e_lfanew
  if (o.PeSignature) b.replace(PeOffset, 4, std::string("PE\0\0", 4));
  Put(b, PeOffset + 4, o.Machine, 2);
  Put(b, PeOffset + 6, static_cast<uint32_t>(sections.size()), 2);
  Put(b, PeOffset + 20, OptionalSize, 2);
  Put(b, PeOffset + 22, 0x0102, 2);  // executable, 32-bit
  const uint32_t opt = OptionalOffset;
  Put(b, opt + 0, o.Magic, 2);
  Put(b, opt + 4, FileAlignment, 4);  // size of code
  Put(b, opt + 16, SectionAlignment, 4);  // entry point: the start of .text
  Put(b, opt + 20, SectionAlignment, 4);  // base of code
  Put(b, opt + 28, 0x400000, 4);  // image base
  Put(b, opt + 32, SectionAlignment, 4);
  Put(b, opt + 36, FileAlignment, 4);
  Put(b, opt + 40, 6, 2);  // operating system 6.0
  Put(b, opt + 48, 6, 2);  // subsystem 6.0
  Put(b, opt + 60, FileAlignment, 4);  // size of headers
  Put(b, opt + 68, o.Subsystem, 2);
  Put(b, opt + 70, 0x0100, 2);  // NX compatible
  Put(b, opt + 72, 0x100000, 4);
  Put(b, opt + 76, 0x1000, 4);
  Put(b, opt + 80, 0x100000, 4);
  Put(b, opt + 84, 0x1000, 4);
  Put(b, opt + 92, 16, 4);  // data directories

  uint32_t initialised = 0;
  uint32_t rva = SectionAlignment;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    uint32_t header = SectionTable + 40 * static_cast<uint32_t>(i);
    uint32_t raw = Align(static_cast<uint32_t>(s.Data.size()), FileAlignment);
    uint32_t offset = static_cast<uint32_t>(b.size());
    b.replace(header, strlen(s.Name), s.Name);
    Put(b, header + 8, static_cast<uint32_t>(s.Data.size()), 4);
    Put(b, header + 12, rva, 4);
    Put(b, header + 16, raw, 4);
    Put(b, header + 20, offset, 4);
    Put(b, header + 36, s.Characteristics, 4);
    if (s.Characteristics & 0x40) initialised += raw;
    std::string name = s.Name;
    if (name == ".rsrc") {
      Put(b, opt + 96 + 8 * 2, rva, 4);
      Put(b, opt + 96 + 8 * 2 + 4, static_cast<uint32_t>(s.Data.size()), 4);
    } else if (name == ".reloc") {
      Put(b, opt + 96 + 8 * 5, rva, 4);
      Put(b, opt + 96 + 8 * 5 + 4, static_cast<uint32_t>(s.Data.size()), 4);
    }
    b += s.Data;
    b.resize(offset + raw, '\0');
    rva += Align(static_cast<uint32_t>(s.Data.size()), SectionAlignment);
  }
  Put(b, opt + 8, initialised, 4);
  Put(b, opt + 56, rva, 4);  // size of image
  if (o.Signed) {
    // The security directory holds a file offset, not an address.
    Put(b, opt + 96 + 8 * 4, static_cast<uint32_t>(b.size()), 4);
    Put(b, opt + 96 + 8 * 4 + 4, static_cast<uint32_t>(o.Behind.size()), 4);
  }
  b += o.Behind;
  Put(b, opt + 64, ReferenceChecksum(b, opt + 64), 4);
  return b;
}

}  // namespace qbtest

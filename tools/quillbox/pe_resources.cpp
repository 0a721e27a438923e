// Reading and writing resource trees. The tree has three levels (type, name, language);
// each directory table is a 16-byte header with the counts of named and numbered entries,
// followed by 8-byte entries: a key (high bit set: offset of a length-prefixed UTF-16 name)
// and a target (high bit set: offset of the next table; clear: offset of a 16-byte data
// entry holding the data's address, size and code page). Offsets are from the tree's start;
// data addresses are relative to the image.
#include "tools/quillbox/pe_resources.h"

#include <algorithm>
#include <map>

#include "sfxeng/zip_format.h"

namespace {

constexpr uint32_t TableHeaderSize = 16;
constexpr uint32_t EntrySize = 8;
constexpr uint32_t DataEntrySize = 16;
constexpr uint32_t HighBit = 0x80000000u;
// A real program has a few dozen leaves. Tables that share subtables could make a small
// tree name millions of leaves, so the reader stops at these.
constexpr size_t MaxLeaves = 4096;
constexpr uint64_t MaxDataBytes = 64u << 20;



void PadTo(std::string& b, size_t alignment) { b.resize((b.size() + alignment - 1) / alignment * alignment, '\0'); }

struct TreeReader {
  const PeImage& Image;
  uint32_t Base = 0;   // file offset of the root table
  uint32_t Limit = 0;  // bytes of the section's file data from Base on
  uint64_t DataBytes = 0;
  std::vector<ResourceLeaf> Leaves;

  // The one check on the tree's bytes: [offset, offset + size) inside the section.
  void Need(uint64_t offset, uint64_t size, const char* what) const {
    if (offset > Limit || size > Limit - offset)
      throw ImageError(std::string("the stub's resource tree is damaged: a ") + what + " lies outside its section");
  }

  ResourceKey Key(uint32_t field) const {
    if (!(field & HighBit)) return ResourceKey::Number(static_cast<uint16_t>(field & 0xFFFF));
    uint32_t at = field & ~HighBit;
    Need(at, 2, "name");
    uint32_t length = LoadLe16At(Image.Bytes, Base + at);
    Need(at + 2, 2 * uint64_t{length}, "name");
    ResourceKey key;
    key.Named = true;
    for (uint32_t i = 0; i < length; ++i) key.Name.push_back(static_cast<char16_t>(LoadLe16At(Image.Bytes, Base + at + 2 + 2 * i)));
    return key;
  }

  // Reads the table at offset on level 0 (types), 1 (names) or 2 (languages).
  void Table(uint32_t offset, int level, ResourceKey path[3]) {
    Need(offset, TableHeaderSize, "directory table");
    uint32_t count = LoadLe16At(Image.Bytes, Base + offset + 12) + LoadLe16At(Image.Bytes, Base + offset + 14);
    Need(offset + TableHeaderSize, uint64_t{EntrySize} * count, "directory table");
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t entry = Base + offset + TableHeaderSize + EntrySize * i;
      path[level] = Key(LoadLe32At(Image.Bytes, entry));
      uint32_t target = LoadLe32At(Image.Bytes, entry + 4);
      if (level < 2) {
        if (!(target & HighBit)) throw ImageError("the stub's resource tree is damaged: data where a table belongs");
        Table(target & ~HighBit, level + 1, path);
        continue;
      }
      if (target & HighBit) throw ImageError("the stub's resource tree is damaged: it is deeper than three levels");
      Need(target, DataEntrySize, "data entry");
      uint32_t rva = LoadLe32At(Image.Bytes, Base + target);
      uint32_t size = LoadLe32At(Image.Bytes, Base + target + 4);
      DataBytes += size;
      if (Leaves.size() >= MaxLeaves || DataBytes > MaxDataBytes)
        throw ImageError("the stub's resource tree is damaged: it names too many resources");
      uint32_t at = FileOffsetOf(Image, rva, size, "resource data");
      ResourceLeaf leaf;
      leaf.Type = path[0];
      leaf.Name = path[1];
      leaf.Language = path[2];
      leaf.CodePage = LoadLe32At(Image.Bytes, Base + target + 8);
      leaf.Data = Image.Bytes.substr(at, size);
      Leaves.push_back(std::move(leaf));
    }
  }
};

bool LeafOrder(const ResourceLeaf& a, const ResourceLeaf& b) {
  if (!(a.Type == b.Type)) return a.Type < b.Type;
  if (!(a.Name == b.Name)) return a.Name < b.Name;
  return a.Language < b.Language;
}

bool SameKeys(const ResourceLeaf& a, const ResourceLeaf& b) {
  return a.Type == b.Type && a.Name == b.Name && a.Language == b.Language;
}

}  // namespace

bool ResourceKey::operator<(const ResourceKey& other) const {
  if (Named != other.Named) return Named;
  return Named ? Name < other.Name : Id < other.Id;
}

std::vector<ResourceLeaf> ReadResources(const PeImage& image) {
  PeDirectory directory = Directory(image, ResourceDirectoryIndex);
  if (directory.Rva == 0) return {};
  int section = SectionOfRva(image, directory.Rva);
  if (section < 0) throw ImageError("the stub's resource directory lies outside its sections");
  const PeSection& s = image.Sections[section];
  uint32_t inside = directory.Rva - s.VirtualAddress;
  if (inside >= s.RawSize) throw ImageError("the stub's resource directory lies outside its sections' file data");
  TreeReader reader{image, s.RawOffset + inside, s.RawSize - inside, 0, {}};
  ResourceKey path[3];
  reader.Table(0, 0, path);
  return std::move(reader.Leaves);
}

std::string BuildResourceSection(std::vector<ResourceLeaf> leaves, uint32_t sectionRva) {
  std::stable_sort(leaves.begin(), leaves.end(), LeafOrder);
  for (size_t i = 1; i < leaves.size(); ++i)
    if (SameKeys(leaves[i - 1], leaves[i])) throw ImageError("two resources with the same type, name and language");

  // The tables in the order they are laid out: the root, every type's table of names, then
  // every name's table of languages. Each table is a run of consecutive leaves.
  struct Table {
    size_t First, Last;  // leaves [First, Last)
    int Level;
    uint32_t Offset = 0;
  };
  std::vector<Table> tables{{0, leaves.size(), 0}};
  for (int level = 0; level < 2; ++level) {
    std::vector<Table> next;
    for (const Table& t : tables) {
      if (t.Level != level) continue;
      for (size_t i = t.First; i < t.Last;) {
        size_t j = i;
        const auto same = [&](size_t k) {
          return leaves[k].Type == leaves[i].Type && (level == 0 || leaves[k].Name == leaves[i].Name);
        };
        while (j < t.Last && same(j)) ++j;
        next.push_back({i, j, level + 1});
        i = j;
      }
    }
    tables.insert(tables.end(), next.begin(), next.end());
  }
  const auto keyOf = [&](const Table& t, size_t leaf) -> const ResourceKey& {
    return t.Level == 0 ? leaves[leaf].Type : t.Level == 1 ? leaves[leaf].Name : leaves[leaf].Language;
  };
  // The entries of a table: one per distinct key, with the first leaf that has it.
  const auto entriesOf = [&](const Table& t) {
    std::vector<size_t> firsts;
    for (size_t i = t.First; i < t.Last; ++i)
      if (firsts.empty() || !(keyOf(t, firsts.back()) == keyOf(t, i))) firsts.push_back(i);
    return firsts;
  };

  uint32_t offset = 0;
  for (Table& t : tables) {
    t.Offset = offset;
    offset += TableHeaderSize + EntrySize * static_cast<uint32_t>(entriesOf(t).size());
  }
  const uint32_t dataEntries = offset;
  offset += DataEntrySize * static_cast<uint32_t>(leaves.size());
  std::map<std::u16string, uint32_t> names;
  for (const ResourceLeaf& leaf : leaves)
    for (const ResourceKey* key : {&leaf.Type, &leaf.Name, &leaf.Language})
      if (key->Named && names.emplace(key->Name, offset).second) {
        if (key->Name.size() > 0xFFFF) throw ImageError("a resource name is too long");
        offset += 2 + 2 * static_cast<uint32_t>(key->Name.size());
      }

  std::string out(offset, '\0');
  const auto keyField = [&](const ResourceKey& key) { return key.Named ? HighBit | names.at(key.Name) : key.Id; };
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    const Table& t = tables[ti];
    std::vector<size_t> firsts = entriesOf(t);
    uint32_t named = static_cast<uint32_t>(std::count_if(firsts.begin(), firsts.end(), [&](size_t i) { return keyOf(t, i).Named; }));
    StoreLe16At(out, t.Offset + 12, static_cast<uint16_t>(named));
    StoreLe16At(out, t.Offset + 14, static_cast<uint16_t>(firsts.size() - named));
    for (size_t e = 0; e < firsts.size(); ++e) {
      uint32_t entry = t.Offset + TableHeaderSize + EntrySize * static_cast<uint32_t>(e);
      StoreLe32At(out, entry, keyField(keyOf(t, firsts[e])));
      uint32_t target = 0;
      if (t.Level == 2) {
        target = dataEntries + DataEntrySize * static_cast<uint32_t>(firsts[e]);
      } else {
        // The child table is the one on the next level that starts at this entry's leaf.
        for (const Table& child : tables)
          if (child.Level == t.Level + 1 && child.First == firsts[e]) target = HighBit | child.Offset;
      }
      StoreLe32At(out, entry + 4, target);
    }
  }
  for (const auto& [name, at] : names) {
    StoreLe16At(out, at, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) StoreLe16At(out, at + 2 + 2 * i, name[i]);
  }
  // The data, each item on an 8-byte boundary, and the data entries that point at it.
  for (size_t i = 0; i < leaves.size(); ++i) {
    PadTo(out, 8);
    if (out.size() + leaves[i].Data.size() > 0x7FFFFFFFu) throw ImageError("the resources are too large");
    uint32_t entry = dataEntries + DataEntrySize * static_cast<uint32_t>(i);
    StoreLe32At(out, entry, sectionRva + static_cast<uint32_t>(out.size()));
    StoreLe32At(out, entry + 4, static_cast<uint32_t>(leaves[i].Data.size()));
    StoreLe32At(out, entry + 8, leaves[i].CodePage);
    out += leaves[i].Data;
  }
  return out;
}

std::string WithResources(const PeImage& image, const std::vector<ResourceLeaf>& leaves) {
  PeDirectory directory = Directory(image, ResourceDirectoryIndex);
  int section = -1;
  uint32_t rva = 0;
  if (directory.Rva != 0) {
    section = SectionOfRva(image, directory.Rva);
    if (section < 0 || image.Sections[section].VirtualAddress != directory.Rva)
      throw ImageError("the stub's resources do not begin a section of their own");
    rva = directory.Rva;
  } else {
    rva = NewSectionAddress(image);
  }
  std::string contents = BuildResourceSection(leaves, rva);
  std::string rewritten = ReplaceLastSection(image, section, ".rsrc", contents, ResourceDirectoryIndex);

  // Read the result back as Windows will: the same program, the same resources.
  PeImage check = ParseGuiProgram(rewritten, "the rewritten stub");
  std::vector<ResourceLeaf> expected = leaves;
  std::stable_sort(expected.begin(), expected.end(), LeafOrder);
  if (ReadResources(check) != expected) throw ImageError("the rewritten resources do not read back as written");
  const PeSection& last = check.Sections.back();
  PeDirectory written = Directory(check, ResourceDirectoryIndex);
  if (written.Rva != last.VirtualAddress || written.Size != contents.size() || check.RawEnd != rewritten.size() ||
      last.RawOffset + last.RawSize != rewritten.size())
    throw ImageError("the rewritten stub's section table does not hold");
  uint32_t sizeOfImage = LoadLe32At(rewritten, check.OptionalOffset + OptSizeOfImage);
  if (sizeOfImage % check.SectionAlignment != 0 || sizeOfImage < last.VirtualAddress + last.VirtualSize)
    throw ImageError("the rewritten stub's image size does not hold");
  if (LoadLe32At(rewritten, check.OptionalOffset + OptChecksum) != ComputeImageChecksum(rewritten, check.OptionalOffset + OptChecksum))
    throw ImageError("the rewritten stub's checksum does not hold");
  return rewritten;
}

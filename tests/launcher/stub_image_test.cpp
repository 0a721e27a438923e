// quillbox-stub.exe as a file: its size limit, and a PE image for 32-bit Windows with a GUI
// subsystem, stripped, that imports nothing but system DLLs, with its manifest, version and
// icon in a resource section that is its last (pack rewrites that section).
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "tools/quillbox/pe_image.h"
#include "tools/quillbox/pe_resources.h"

namespace {

// Every package carries the launcher: the program with its manifest, version resource,
// default icon, progress window, launch settings, its names in Unicode and its decoder
// built for speed stays within 44 KB.
constexpr size_t StubSizeLimit = 44 * 1024;
static_assert(StubSizeLimit == 45056, "the launcher's limit");

std::string StubPath() {
  std::string path = QB_STUB_PATH;
#ifdef _WIN32
  // Under wine the build tree is reached through drive Z:.
  std::replace(path.begin(), path.end(), '/', '\\');
  path = "Z:" + path;
#endif
  return path;
}

std::string ReadAll(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

struct TImage {
  std::string Bytes;
  size_t Pe = 0;
  size_t Optional = 0;
  size_t Sections = 0;
  uint32_t SectionCount = 0;
};

// File offset of a relative virtual address, through the section table.
size_t OffsetOf(const TImage& image, uint32_t rva) {
  for (uint32_t i = 0; i < image.SectionCount; ++i) {
    size_t s = image.Sections + 40 * i;
    uint32_t address = Le(image.Bytes, s + 12, 4);
    uint32_t size = std::max(Le(image.Bytes, s + 8, 4), Le(image.Bytes, s + 16, 4));
    if (rva >= address && rva < address + size) return rva - address + Le(image.Bytes, s + 20, 4);
  }
  throw std::out_of_range("address outside every section");
}

std::string NameAt(const std::string& bytes, size_t at) {
  return std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, bytes.size() - at));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class StubImage : public testing::Test {
 protected:
  void SetUp() override {
    bool found = false;
    image_.Bytes = ReadAll(StubPath(), found);
    if (!found) {
#ifdef QB_STUB_REQUIRED
      FAIL() << "no launcher program at " << StubPath();
#else
      GTEST_SKIP() << "no Windows build at " << StubPath();
#endif
    }
    const std::string& b = image_.Bytes;
    ASSERT_GT(b.size(), 0x200u);
    ASSERT_EQ(b.substr(0, 2), "MZ");
    image_.Pe = Le(b, 0x3C, 4);
    ASSERT_EQ(b.substr(image_.Pe, 4), std::string("PE\0\0", 4));
    image_.SectionCount = Le(b, image_.Pe + 6, 2);
    image_.Optional = image_.Pe + 24;
    image_.Sections = image_.Optional + Le(b, image_.Pe + 20, 2);
  }
  TImage image_;
};

TEST_F(StubImage, FitsTheSizeLimit) {
  EXPECT_LE(image_.Bytes.size(), StubSizeLimit) << "quillbox-stub.exe is " << image_.Bytes.size() << " bytes";
  RecordProperty("StubBytes", std::to_string(image_.Bytes.size()));
}

TEST_F(StubImage, IsAStrippedGuiProgramFor32BitWindows) {
  const std::string& b = image_.Bytes;
  EXPECT_EQ(Le(b, image_.Pe + 4, 2), 0x14Cu) << "machine i386";
  EXPECT_EQ(Le(b, image_.Optional, 2), 0x10Bu) << "PE32 optional header";
  EXPECT_EQ(Le(b, image_.Optional + 68, 2), 2u) << "Windows GUI subsystem: no console window";
  EXPECT_EQ(Le(b, image_.Pe + 12, 4), 0u) << "no COFF symbol table";
  EXPECT_EQ(Le(b, image_.Pe + 16, 4), 0u) << "no COFF symbols";
}

TEST_F(StubImage, ImportsOnlySystemDlls) {
  const std::string& b = image_.Bytes;
  // Data directory 1 (imports) of a PE32 optional header sits at offset 104.
  uint32_t importRva = Le(b, image_.Optional + 104, 4);
  ASSERT_NE(importRva, 0u);
  // Only known DLLs, which the loader takes from System32 whatever lies beside the package:
  // the imports are loaded before the program can restrict the DLL search. (comctl32.dll, for
  // one, is not a known DLL.)
  const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "msvcrt.dll"};
  std::set<std::string> imported;
  for (size_t d = OffsetOf(image_, importRva);; d += 20) {
    uint32_t nameRva = Le(b, d + 12, 4);
    if (nameRva == 0) break;
    imported.insert(Lower(NameAt(b, OffsetOf(image_, nameRva))));
  }
  for (const std::string& dll : imported) EXPECT_TRUE(system.count(dll)) << "imports " << dll;
  EXPECT_TRUE(imported.count("kernel32.dll"));
  EXPECT_TRUE(imported.count("user32.dll"));
  EXPECT_TRUE(imported.count("shell32.dll"));
}

}  // namespace

namespace {


bool HoldsUtf16(const std::string& data, const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return data.find(wide) != std::string::npos;
}

const ResourceLeaf* Find(const std::vector<ResourceLeaf>& leaves, uint16_t type) {
  for (const ResourceLeaf& l : leaves)
    if (!l.Type.Named && l.Type.Id == type) return &l;
  return nullptr;
}

TEST_F(StubImage, ItsResourceSectionIsTheLastAndEndsTheFile) {
  PeImage image = ParseGuiProgram(image_.Bytes, "quillbox-stub.exe");
  ASSERT_FALSE(image.Sections.empty());
  const PeSection& last = image.Sections.back();
  EXPECT_EQ(last.Name, ".rsrc");
  for (const PeSection& s : image.Sections) {
    EXPECT_LE(s.VirtualAddress, last.VirtualAddress) << s.Name;
    if (s.RawSize != 0) {
      EXPECT_LE(s.RawOffset, last.RawOffset) << s.Name;
    }
  }
  EXPECT_EQ(last.RawOffset + last.RawSize, image_.Bytes.size()) << "nothing follows .rsrc";
  EXPECT_EQ(Directory(image, ResourceDirectoryIndex).Rva, last.VirtualAddress);
  uint32_t checksum = Le(image_.Bytes, image.OptionalOffset + OptChecksum, 4);
  EXPECT_EQ(checksum, ComputeImageChecksum(image_.Bytes, image.OptionalOffset + OptChecksum));
}

TEST_F(StubImage, CarriesItsManifestVersionAndIcon) {
  std::vector<ResourceLeaf> leaves = ReadResources(ParseGuiProgram(image_.Bytes, "quillbox-stub.exe"));
  const ResourceLeaf* manifest = Find(leaves, ResourceTypeManifest);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->Name, ResourceKey::Number(1)) << "CREATEPROCESS_MANIFEST_RESOURCE_ID";
  const std::string& m = manifest->Data;
  for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                           "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",   // Windows 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",   // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",   // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",   // 10 and 11
                           ">true/pm</dpiAware>", ">PerMonitorV2,PerMonitor</dpiAwareness>",
                           "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
    EXPECT_NE(m.find(part), std::string::npos) << part;
  EXPECT_EQ(m.find("<!--"), std::string::npos) << "comments stay in the source";

  const ResourceLeaf* version = Find(leaves, ResourceTypeVersion);
  ASSERT_NE(version, nullptr);
  EXPECT_TRUE(HoldsUtf16(version->Data, "ProductVersion")) << "strings";
  EXPECT_TRUE(HoldsUtf16(version->Data, QB_VERSION_STRING)) << "the build's version";
  size_t fixed = version->Data.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(Le(version->Data, fixed + 8, 4), uint32_t{QB_VERSION_MAJOR} << 16 | QB_VERSION_MINOR);
  EXPECT_EQ(Le(version->Data, fixed + 12, 4), uint32_t{QB_VERSION_PATCH} << 16 | QB_VERSION_TWEAK);

  const ResourceLeaf* group = Find(leaves, ResourceTypeGroupIcon);
  ASSERT_NE(group, nullptr);
  ASSERT_GE(group->Data.size(), 6u);
  std::vector<int> sizes;
  for (uint32_t i = 0; i < Le(group->Data, 4, 2); ++i) sizes.push_back(static_cast<uint8_t>(group->Data.at(6 + 14 * i)));
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48}));
}

}  // namespace

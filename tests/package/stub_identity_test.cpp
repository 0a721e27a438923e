// The package's copy of the stub: which stubs pack refuses, the icon and version resource
// written into it with everything else kept, the rewritten image read back field by field
// (section table, sizes, data directory, checksum against an independent sum), icon files
// and version arguments that are refused, and a damaged resource tree that must not crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "sfxeng/zip_format.h"
#include "tests/support/test_files.h"
#include "tests/support/test_stub.h"
#include "tools/quillbox/ico_file.h"
#include "tools/quillbox/launch_settings.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/pe_image.h"
#include "tools/quillbox/pe_resources.h"
#include "tools/quillbox/stub_identity.h"
#include "tools/quillbox/version_info.h"

namespace qbtest {
namespace {

uint32_t Le(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

// A 2- or 4-byte field at `at`, the string grown to hold it.
void PutLe(std::string& b, size_t at, uint32_t value, int width) {
  if (b.size() < at + width) b.resize(at + width, '\0');
  if (width == 2)
    StoreLe16At(b, at, static_cast<uint16_t>(value));
  else
    StoreLe32At(b, at, value);
}

// A path that the standard library opens: the tests' folders use backslashes, which only
// Windows and the platform stand-ins read as separators.
std::string Native(std::string path) {
#ifndef _WIN32
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return path;
}

std::string Utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) PutLe(out, out.size(), c, 2);
  return out;
}

// What the call threw, or "" when it returned.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A 4-bit bitmap image of n x n pixels with planes and bit count in its header.
std::string BitmapImage(uint32_t n) {
  std::string d;
  PutLe(d, 0, 40, 4);
  PutLe(d, 4, n, 4);
  PutLe(d, 8, 2 * n, 4);
  PutLe(d, 12, 1, 2);
  PutLe(d, 14, 4, 2);
  d.resize(40 + 64 + n * n / 2 + n * 4, '\x11');
  return d;
}

// The start of a PNG of an RGBA image (colour type 6, 8 bits): enough for its header.
std::string PngImage(uint32_t n) {
  std::string d("\x89PNG\r\n\x1A\n", 8);
  d += std::string("\0\0\0\x0DIHDR", 8);
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<char>((n >> shift) & 0xFF));
  for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<char>((n >> shift) & 0xFF));
  d += std::string("\x08\x06\0\0\0", 5);
  d += "rest of the image";
  return d;
}

struct IcoImage {
  uint8_t Size;
  uint16_t Planes, Bits;  // as the file's directory states them (0: not stated)
  std::string Data;
};

std::string IcoFile(const std::vector<IcoImage>& images, uint16_t type = 1) {
  std::string f;
  PutLe(f, 0, 0, 2);
  PutLe(f, 2, type, 2);
  PutLe(f, 4, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    size_t e = 6 + 16 * i;
    f.resize(e + 16, '\0');
    f[e] = static_cast<char>(images[i].Size);
    f[e + 1] = static_cast<char>(images[i].Size);
    PutLe(f, e + 4, images[i].Planes, 2);
    PutLe(f, e + 6, images[i].Bits, 2);
    PutLe(f, e + 8, static_cast<uint32_t>(images[i].Data.size()), 4);
    PutLe(f, e + 12, offset, 4);
    offset += static_cast<uint32_t>(images[i].Data.size());
  }
  for (const IcoImage& image : images) f += image.Data;
  return f;
}

const ResourceLeaf* FindLeaf(const std::vector<ResourceLeaf>& leaves, uint16_t type, uint16_t name) {
  for (const ResourceLeaf& l : leaves)
    if (!l.Type.Named && l.Type.Id == type && !l.Name.Named && l.Name.Id == name) return &l;
  return nullptr;
}

size_t CountType(const std::vector<ResourceLeaf>& leaves, uint16_t type) {
  return static_cast<size_t>(std::count_if(leaves.begin(), leaves.end(), [&](const ResourceLeaf& l) { return !l.Type.Named && l.Type.Id == type; }));
}

// The value of one string of a version resource, found by its UTF-16 key.
std::u16string VersionString(const std::string& version, const std::u16string& key) {
  std::string needle = Utf16(key) + std::string(2, '\0');
  size_t at = version.find(needle);
  if (at == std::string::npos) return u"(missing)";
  at += needle.size();
  at = (at + 3) / 4 * 4;
  std::u16string value;
  for (; at + 1 < version.size() && Le(version, at, 2) != 0; at += 2) value.push_back(static_cast<char16_t>(Le(version, at, 2)));
  return value;
}

class StubIdentityTest : public ::testing::Test {
 protected:
  std::string WriteIcon(const std::string& bytes) {
    std::string path = dir_ / "user.ico";
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return Native(path);
  }
  TempDir dir_;
};

TEST_F(StubIdentityTest, RefusesEveryStubThatIsNotAnUnsignedGuiProgramFor32BitWindows) {
  struct Case {
    const char* What;
    std::function<void(TestStubOptions&)> Knob;
    const char* Message;
  };
  const Case cases[] = {
      {"no MZ", [](TestStubOptions& o) { o.Mz = false; }, "the stub s.exe is not a 32-bit Windows GUI program: it does not begin with an MZ header"},
      {"no PE", [](TestStubOptions& o) { o.PeSignature = false; }, "the stub s.exe is not a 32-bit Windows GUI program: it has no PE signature (an MS-DOS program?)"},
      {"x64", [](TestStubOptions& o) { o.Machine = 0x8664; }, "the stub s.exe is not a 32-bit Windows GUI program: its machine is 0x8664 (x64), not i386 (0x14C)"},
      {"ARM", [](TestStubOptions& o) { o.Machine = 0x1C4; }, "the stub s.exe is not a 32-bit Windows GUI program: its machine is 0x1C4, not i386 (0x14C)"},
      {"PE32+", [](TestStubOptions& o) { o.Magic = 0x20B; }, "the stub s.exe is not a 32-bit Windows GUI program: its optional header is 0x20B (PE32+, 64-bit), not PE32 (0x10B)"},
      {"console", [](TestStubOptions& o) { o.Subsystem = 3; }, "the stub s.exe is not a 32-bit Windows GUI program: its subsystem is 3 (console), not Windows GUI (2)"},
      {"signed", [](TestStubOptions& o) { o.Signed = true; o.Behind = std::string(32, '\0'); },
       "the stub s.exe is signed: use an unsigned stub and sign the finished package instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TestStubOptions options;
    c.Knob(options);
    EXPECT_EQ(ErrorOf([&] { PrepareStub(TestStub(options), "s.exe", {}); }), c.Message);
  }
  EXPECT_EQ(ErrorOf([] { PrepareStub("MZ", "s.exe", {}); }),
            "the stub s.exe is not a 32-bit Windows GUI program: it does not begin with an MZ header");
  // Cut inside the optional header (which ends at 0x138), the section table (0x138 to
  // 0x188) and the data of the second section (0x400 to 0x800).
  std::string stub = TestStub();
  const std::pair<size_t, const char*> cuts[] = {{0x100, "optional header"}, {0x150, "section table"}, {0x500, "section .rsrc"}};
  for (const auto& [size, part] : cuts)
    EXPECT_EQ(ErrorOf([&] { PrepareStub(stub.substr(0, size), "s.exe", {}); }),
              std::string("the stub s.exe is cut short: its ") + part + " lies beyond the end of the file");
}

TEST_F(StubIdentityTest, WithoutIconOrVersionTheStubIsTakenAsItIs) {
  for (bool resources : {true, false}) {
    TestStubOptions options;
    options.Resources = resources;
    std::string stub = TestStub(options);
    EXPECT_EQ(PrepareStub(stub, "s.exe", {}), stub);
  }
}

TEST_F(StubIdentityTest, IconAndVersionReplaceTheirOwnResourcesAndKeepEveryOther) {
  std::string bitmap = BitmapImage(16);
  std::string png = PngImage(48);
  StubIdentity identity;
  identity.IconPath = WriteIcon(IcoFile({{16, 0, 0, bitmap}, {48, 0, 0, png}, {32, 1, 8, BitmapImage(32)}}));
  identity.VersionInfo = {"ProductName=Zebra Writer \xE2\x9C\x8D", "fileversion=2.5.1", "ProductVersion=2.5 beta",
                          "CompanyName=Zebra Ltd"};
  std::string stub = TestStub();
  PeImage before = ParseGuiProgram(stub, "before");
  std::vector<ResourceLeaf> old = ReadResources(before);
  PeImage image = ParseGuiProgram(PrepareStub(stub, "s.exe", identity), "after");
  std::vector<ResourceLeaf> leaves = ReadResources(image);

  // Kept: the manifest and the resource of a named type, byte for byte, and nothing else
  // of the stub's icon or version remains.
  const ResourceLeaf* manifest = FindLeaf(leaves, ResourceTypeManifest, 1);
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->Data, TestStubManifest);
  ASSERT_EQ(leaves.front().Type.Name, u"QBTEST");
  EXPECT_EQ(leaves.front().Name.Name, u"KEEP");
  EXPECT_EQ(leaves.front().Data, TestStubKeptData);
  EXPECT_EQ(leaves.front().Language, ResourceKey::Number(0x409));
  // The two kept, three images and their group, the version, and the launch settings that
  // carry the ProductName as the package's title.
  EXPECT_EQ(leaves.size(), 2u + 4u + 1u + 1u);

  // The icon: every image of the file as RT_ICON 1..3 in the group's language, and a group
  // with planes and bit count from the images where the file left them 0.
  ASSERT_EQ(CountType(leaves, ResourceTypeIcon), 3u);
  EXPECT_EQ(FindLeaf(leaves, ResourceTypeIcon, 1)->Data, bitmap);
  EXPECT_EQ(FindLeaf(leaves, ResourceTypeIcon, 2)->Data, png);
  const ResourceLeaf* group = FindLeaf(leaves, ResourceTypeGroupIcon, 1);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Language, ResourceKey::Number(0x409));
  const std::string& g = group->Data;
  ASSERT_EQ(g.size(), 6u + 3 * 14u);
  EXPECT_EQ(Le(g, 2, 2), 1u);
  EXPECT_EQ(Le(g, 4, 2), 3u);
  struct Expected { uint32_t Width, Planes, Bits, Size, Id; };
  const Expected entries[] = {{16, 1, 4, static_cast<uint32_t>(bitmap.size()), 1},
                              {48, 1, 32, static_cast<uint32_t>(png.size()), 2},
                              {32, 1, 8, static_cast<uint32_t>(BitmapImage(32).size()), 3}};
  for (size_t i = 0; i < 3; ++i) {
    size_t e = 6 + 14 * i;
    EXPECT_EQ(static_cast<uint8_t>(g[e]), entries[i].Width);
    EXPECT_EQ(Le(g, e + 4, 2), entries[i].Planes) << i;
    EXPECT_EQ(Le(g, e + 6, 2), entries[i].Bits) << i;
    EXPECT_EQ(Le(g, e + 8, 4), entries[i].Size) << i;
    EXPECT_EQ(Le(g, e + 12, 2), entries[i].Id) << i;
  }

  // The version: the user's strings only, fixed numbers from a FileVersion that parses and
  // zeros for a ProductVersion that does not.
  ASSERT_EQ(CountType(leaves, ResourceTypeVersion), 1u);
  const ResourceLeaf* version = FindLeaf(leaves, ResourceTypeVersion, 1);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->Language, ResourceKey::Number(0x409));
  const std::string& v = version->Data;
  EXPECT_EQ(VersionString(v, u"ProductName"), u"Zebra Writer \u270D");
  EXPECT_EQ(VersionString(v, u"FileVersion"), u"2.5.1");
  EXPECT_EQ(VersionString(v, u"ProductVersion"), u"2.5 beta");
  EXPECT_EQ(VersionString(v, u"CompanyName"), u"Zebra Ltd");
  EXPECT_EQ(VersionString(v, u"LegalCopyright"), u"(missing)");
  EXPECT_NE(v.find(Utf16(u"040904B0")), std::string::npos);
  size_t fixed = v.find(std::string("\xBD\x04\xEF\xFE", 4));
  ASSERT_NE(fixed, std::string::npos);
  EXPECT_EQ(Le(v, fixed + 8, 4), 0x00020005u);
  EXPECT_EQ(Le(v, fixed + 12, 4), 0x00010000u);
  EXPECT_EQ(Le(v, fixed + 16, 4), 0u);
  EXPECT_EQ(Le(v, fixed + 20, 4), 0u);
  EXPECT_EQ(Le(v, 0, 2), v.size());
}

// The launch settings: a resource of type "QUILLBOX" number 1 that reads back as given, the
// ProductName as the title where no --title is given, none at all when every setting is its
// default, and one that replaces what a stub already carries.
TEST_F(StubIdentityTest, LaunchSettingsAreOneResourceThatReadsBackAsGiven) {
  struct Case {
    const char* Label;
    LaunchSettingsArgs Settings;
    std::vector<std::string> VersionInfo;
    bool Written;
    LaunchSettingsRead Expected;
  };
  LaunchSettingsArgs all;
  all.Title = "Zebra Tool";
  all.Prompt = "Install \xD0\x97\xD0\xB5\xD0\xB1\xD1\x80\xD0\xB0?\\nC:\\\\Zebra \\x";
  all.Args = "/S /D=\"C:\\Program Files\\Zebra\"";
  all.RunInUnpacked = true;
  all.Cache = true;
  LaunchSettingsArgs titled;
  titled.Title = "\xE3\x82\xBC\xE3\x83\x96\xE3\x83\xA9 \xF0\x9F\xA6\x93";  // a character beyond 16 bits too
  LaunchSettingsArgs cacheOnly;
  cacheOnly.Cache = true;
  const Case cases[] = {
      {"every setting", all, {"ProductName=Other"}, true,
       {"Zebra Tool", "Install \xD0\x97\xD0\xB5\xD0\xB1\xD1\x80\xD0\xB0?\nC:\\Zebra \\x",
        "/S /D=\"C:\\Program Files\\Zebra\"", true, true}},
      {"ProductName as title", {}, {"ProductName=Zebra Writer"}, true, {"Zebra Writer", "", "", false, false}},
      {"title beyond the BMP", titled, {}, true, {titled.Title, "", "", false, false}},
      {"cache alone", cacheOnly, {}, true, {"", "", "", false, true}},
      {"all defaults", {}, {"CompanyName=Zebra Ltd"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    StubIdentity identity;
    identity.Settings = c.Settings;
    identity.VersionInfo = c.VersionInfo;
    // Twice: the second run takes the first one's package launcher as its stub.
    std::string stub = TestStub();
    for (int round = 0; round < 2; ++round) {
      stub = PrepareStub(stub, "s.exe", identity);
      std::vector<ResourceLeaf> leaves = ReadResources(ParseGuiProgram(stub, "after"));
      std::vector<const ResourceLeaf*> found;
      for (const ResourceLeaf& leaf : leaves)
        if (leaf.Type.Named && leaf.Type.Name == u"QUILLBOX") found.push_back(&leaf);
      ASSERT_EQ(found.size(), c.Written ? 1u : 0u);
      if (!c.Written) continue;
      EXPECT_EQ(found[0]->Name, ResourceKey::Number(1));
      std::optional<LaunchSettingsRead> read = ParseSettingsResource(found[0]->Data);
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->Title, c.Expected.Title);
      EXPECT_EQ(read->Prompt, c.Expected.Prompt);
      EXPECT_EQ(read->Args, c.Expected.Args);
      EXPECT_EQ(read->RunInUnpacked, c.Expected.RunInUnpacked);
      EXPECT_EQ(read->Cache, c.Expected.Cache);
    }
  }
  LaunchSettingsArgs tooLong;
  tooLong.Args = std::string(1025, 'a');
  StubIdentity identity;
  identity.Settings = tooLong;
  EXPECT_THROW(PrepareStub(TestStub(), "s.exe", identity), PackError);
  identity.Settings = {};
  identity.Settings.Title = "bad \xFF";
  EXPECT_THROW(PrepareStub(TestStub(), "s.exe", identity), PackError);
}

// Damaged resources are refused whole: a wrong version, an unknown flag, a count that runs
// past the end, a missing terminator, bytes behind the last text.
TEST(LaunchSettingsResource, DamagedOnesAreRefused) {
  LaunchSettingsArgs settings;
  settings.Title = "T";
  std::string good = BuildSettingsResource(settings, "");
  ASSERT_TRUE(ParseSettingsResource(good).has_value());
  auto with = [&](size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"version 2", with(0, 2)},
      {"unknown flag", with(2, 4)},
      {"count past the end", with(4, 9)},
      {"no terminator", with(8, 'x')},
      {"bytes behind", good + std::string(2, '\0')},
      {"odd size", good + std::string(1, '\0')},
      {"cut short", good.substr(0, good.size() - 2)},
      {"empty", ""},
  };
  for (const auto& [label, bytes] : cases) EXPECT_FALSE(ParseSettingsResource(bytes).has_value()) << label;
}

TEST_F(StubIdentityTest, TheRewrittenImageHoldsTogether) {
  StubIdentity identity;
  identity.IconPath = WriteIcon(IcoFile({{32, 1, 4, BitmapImage(32)}, {16, 1, 4, BitmapImage(16)}}));
  identity.VersionInfo = {"FileDescription=" + std::string(3000, 'd')};  // grows the section past one file block
  for (bool resources : {true, false}) {
    SCOPED_TRACE(resources ? "the stub's .rsrc rewritten" : "a .rsrc added to a stub without one");
    TestStubOptions options;
    options.Resources = resources;
    std::string stub = TestStub(options);
    std::string out = PrepareStub(stub, "s.exe", identity);
    const size_t pe = Le(out, 0x3C, 4), opt = pe + 24;
    const uint32_t sections = Le(out, pe + 6, 2);
    EXPECT_EQ(sections, 2u);
    const size_t last = opt + Le(out, pe + 20, 2) + 40 * (sections - 1);
    EXPECT_EQ(out.substr(last, 8), std::string(".rsrc\0\0\0", 8));
    const uint32_t virtualSize = Le(out, last + 8, 4), address = Le(out, last + 12, 4);
    const uint32_t rawSize = Le(out, last + 16, 4), rawOffset = Le(out, last + 20, 4);
    EXPECT_EQ(address, 0x2000u);
    EXPECT_EQ(rawOffset, 0x400u);
    EXPECT_EQ(rawSize % 0x200, 0u);
    EXPECT_GE(rawSize, virtualSize);
    EXPECT_LT(rawSize - virtualSize, 0x200u);
    EXPECT_GT(virtualSize, 3000u * 2);
    EXPECT_EQ(out.size(), rawOffset + rawSize) << "the section ends the file";
    EXPECT_EQ(Le(out, last + 36, 4), 0x40000040u);
    EXPECT_EQ(Le(out, opt + 56, 4), (address + virtualSize + 0xFFF) / 0x1000 * 0x1000) << "SizeOfImage";
    EXPECT_EQ(Le(out, opt + 8, 4), rawSize) << "SizeOfInitializedData: .rsrc is the only initialised section";
    EXPECT_EQ(Le(out, opt + 96 + 16, 4), address) << "resource directory";
    EXPECT_EQ(Le(out, opt + 96 + 20, 4), virtualSize);
    EXPECT_EQ(Le(out, opt + 64, 4), ReferenceChecksum(out, opt + 64)) << "checksum";
    // The headers and .text are as they were, but for the fields above.
    EXPECT_EQ(out.substr(0x200, 0x200), stub.substr(0x200, 0x200));
    std::string headers = stub.substr(0, 0x200);
    for (size_t field : {pe + 6, opt + 8, opt + 56, opt + 64, opt + 96 + 16, opt + 96 + 20})
      headers.replace(field, 4, out.substr(field, 4));
    headers.replace(last, 40, out.substr(last, 40));
    EXPECT_EQ(out.substr(0, 0x200), headers);
  }
}

TEST_F(StubIdentityTest, RefusesToRewriteAStubWhoseResourcesCannotGrow) {
  StubIdentity identity;
  identity.VersionInfo = {"ProductName=x"};
  struct Case {
    const char* What;
    std::function<void(TestStubOptions&)> Knob;
    const char* Message;
  };
  const Case cases[] = {
      {"a section behind .rsrc", [](TestStubOptions& o) { o.SectionBehindResources = true; },
       "the stub's section .rsrc is not its last section (.reloc follows it)"},
      {"bytes behind the last section", [](TestStubOptions& o) { o.Behind = std::string(100, 'x'); },
       "the stub has 100 bytes behind its last section (is it a package, or a signed program?)"},
      {"a table that points back at the root", [](TestStubOptions& o) { o.CorruptResourceLoop = true; },
       "the stub's resource tree is damaged: it is deeper than three levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TestStubOptions options;
    c.Knob(options);
    EXPECT_EQ(ErrorOf([&] { PrepareStub(TestStub(options), "s.exe", identity); }), c.Message);
  }
}

// Every byte of the resource section changed in turn: the reader either reads a tree or
// refuses the stub, and never reads outside the image (the sanitizer build watches).
TEST_F(StubIdentityTest, ADamagedResourceTreeIsRefusedNotFollowed) {
  std::string stub = TestStub();
  PeImage clean = ParseGuiProgram(stub, "s");
  const PeSection& rsrc = clean.Sections.back();
  size_t refused = 0;
  for (uint32_t at = rsrc.RawOffset; at < rsrc.RawOffset + rsrc.VirtualSize; ++at) {
    for (char value : {'\xFF', '\x80', '\x01'}) {
      std::string damaged = stub;
      damaged[at] = value;
      std::string error = ErrorOf([&] {
        PeImage image = ParseGuiProgram(damaged, "s");
        WithResources(image, ReadResources(image));
      });
      if (!error.empty()) {
        ++refused;
        EXPECT_EQ(error.rfind("the stub's resource", 0), 0u) << error << " at " << at;
      }
    }
  }
  EXPECT_GT(refused, 0u);
}

TEST_F(StubIdentityTest, RefusesIconFilesThatAreNotIcons) {
  std::string good = IcoFile({{16, 1, 4, BitmapImage(16)}});
  std::string beyond = good;
  PutLe(beyond, 6 + 12, 1000, 4);  // the image's offset
  std::string neither = IcoFile({{16, 1, 4, "GIF89a and the rest of a picture"}});
  struct Case {
    const char* What;
    std::string Bytes;
    const char* Message;  // after the file's name
  };
  const Case cases[] = {
      {"empty", "", " is not an icon file (.ico)"},
      {"a bitmap", "BM\x36\0\0\0", " is not an icon file (.ico)"},
      {"a cursor", IcoFile({{16, 1, 4, BitmapImage(16)}}, 2), " is a cursor file, not an icon file"},
      {"no images", IcoFile({}), " holds no images"},
      {"cut in the directory", good.substr(0, 15), " is cut short in its directory"},
      {"an image beyond the end", beyond, ": image 1 lies beyond the end of the file"},
      {"neither bitmap nor PNG", neither, ": image 1 is neither a bitmap nor a PNG"},
      {"a PNG without its header", IcoFile({{16, 0, 0, std::string("\x89PNG\r\n\x1A\n", 8)}}), ": image 1 is a damaged PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::string path = WriteIcon(c.Bytes);
    StubIdentity identity;
    identity.IconPath = path;
    EXPECT_EQ(ErrorOf([&] { PrepareStub(TestStub(), "s.exe", identity); }), path + c.Message);
  }
  StubIdentity missing;
  missing.IconPath = Native(dir_ / "none.ico");
  EXPECT_EQ(ErrorOf([&] { PrepareStub(TestStub(), "s.exe", missing); }), "icon file " + missing.IconPath + " does not exist");
}

TEST(VersionArguments, KeysAreCheckedAndSpeltAsWindowsExpects) {
  std::vector<VersionField> fields = ParseVersionArguments({"productname=A=B", "LEGALCOPYRIGHT=\xC2\xA9 Me", "FileVersion="});
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].Key, "ProductName");
  EXPECT_EQ(fields[0].Value, "A=B");
  EXPECT_EQ(fields[1].Key, "LegalCopyright");
  EXPECT_EQ(fields[2].Value, "");
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  };
  const Case cases[] = {
      {{"Comments=x"}, "--version-info takes KEY=VALUE with KEY one of CompanyName, FileDescription, FileVersion, "
                       "LegalCopyright, OriginalFilename, ProductName, ProductVersion, not 'Comments=x'"},
      {{"ProductName"}, "--version-info takes KEY=VALUE with KEY one of CompanyName, FileDescription, FileVersion, "
                        "LegalCopyright, OriginalFilename, ProductName, ProductVersion, not 'ProductName'"},
      {{"ProductName=a", "productName=b"}, "--version-info ProductName is given twice"},
      {{"CompanyName=\xA9 Latin-1"}, "--version-info CompanyName: the value is not UTF-8 text"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { ParseVersionArguments(c.Arguments); }), c.Message);
}

TEST(VersionArguments, VersionNumbers) {
  using Numbers = std::array<uint16_t, 4>;
  struct Case {
    const char* Text;
    std::optional<Numbers> Expected;
  };
  const Case cases[] = {
      {"1.2.3.4", Numbers{1, 2, 3, 4}}, {"1.2.3", Numbers{1, 2, 3, 0}}, {"7", Numbers{7, 0, 0, 0}},
      {"65535.0.0.65535", Numbers{65535, 0, 0, 65535}}, {"010.2", Numbers{10, 2, 0, 0}},
      {"1.2.3.4.5", std::nullopt}, {"65536", std::nullopt}, {"1..2", std::nullopt}, {"1.2.", std::nullopt},
      {"", std::nullopt}, {"v1.2", std::nullopt}, {"1.2 beta", std::nullopt}, {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionNumbers(c.Text), c.Expected) << c.Text;
}

TEST(VersionArguments, Utf8IsDecodedStrictly) {
  struct Case {
    const char* Bytes;
    std::optional<std::u16string> Expected;
  };
  const Case cases[] = {
      {"plain", u"plain"}, {"\xC3\xA4", u"\u00E4"}, {"\xE2\x82\xAC", u"\u20AC"}, {"\xF0\x9F\x93\xA6", u"\U0001F4E6"},
      {"\xC0\x80", std::nullopt},          // overlong NUL
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xE2\x82", std::nullopt},          // cut short
      {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\x80", std::nullopt},              // a continuation byte first
      {"\xC3(", std::nullopt},             // a lead byte without its continuation
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.Bytes), c.Expected) << c.Bytes;
}

TEST(ImageChecksum, RunningSumMatchesTheReferenceForAnySplit) {
  for (size_t size : {size_t{0x400}, size_t{0x401}, size_t{70001}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const uint32_t expected = ReferenceChecksum(bytes, 0x98);
    EXPECT_EQ(ComputeImageChecksum(bytes, 0x98), expected) << size;
    for (size_t split : {size_t{1}, size_t{0x99}, size_t{0x9B}, size / 2 + 1}) {
      ImageChecksum sum;
      sum.ChecksumOffset = 0x98;
      sum.Add(bytes.data(), split);
      sum.Add(bytes.data() + split, size - split);
      EXPECT_EQ(sum.Finish(), expected) << size << " split at " << split;
    }
  }
}

TEST_F(StubIdentityTest, StampedChecksumCoversTheWholeFile) {
  std::string package = TestStub() + std::string("PK\x05\x06", 4) + std::string(19, '\x07');  // odd length
  std::string path = dir_ / "p.exe";
  ASSERT_TRUE(WriteWholeFile(path, package));
  StampPackageChecksum(Native(path));
  std::string stamped = ReadWholeFile(path);
  ASSERT_EQ(stamped.size(), package.size());
  EXPECT_EQ(Le(stamped, 0x98, 4), ReferenceChecksum(package, 0x98));
  EXPECT_EQ(stamped.substr(0x9C), package.substr(0x9C));
}

// The stub of this build, when there is one (natively: the Windows build beside this one).
std::string BuiltStub() {
  std::string path = QB_STUB_PATH;
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
  path = "Z:" + path;
#endif
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The version resource that pack writes has the layout of the one that windres compiled
// into the launcher: the same fields give the same bytes.
TEST(BuiltStub, PackWritesVersionResourcesAsTheResourceCompilerDoes) {
  std::string stub = BuiltStub();
  if (stub.empty()) GTEST_SKIP() << "no Windows build at " << QB_STUB_PATH;
  std::vector<ResourceLeaf> leaves = ReadResources(ParseGuiProgram(stub, "quillbox-stub.exe"));
  const ResourceLeaf* compiled = FindLeaf(leaves, ResourceTypeVersion, 1);
  ASSERT_NE(compiled, nullptr);
  std::vector<VersionField> fields = ParseVersionArguments({
      "CompanyName=Torvanel", "FileDescription=Quillbox self-extracting package", "FileVersion=" QB_VERSION_QUAD,
      "LegalCopyright=Copyright (C) Torvanel", "OriginalFilename=quillbox-stub.exe", "ProductName=Quillbox",
      "ProductVersion=" QB_VERSION_STRING});
  // ProductVersion has three numbers; the fixed field takes all four from the build.
  std::string built = BuildVersionResource(fields, 0x409);
  EXPECT_EQ(built, compiled->Data);
}

// The launcher's own resources read back and written again unchanged give the same tree.
TEST(BuiltStub, ItsResourcesSurviveARewrite) {
  std::string stub = BuiltStub();
  if (stub.empty()) GTEST_SKIP() << "no Windows build at " << QB_STUB_PATH;
  PeImage image = ParseGuiProgram(stub, "quillbox-stub.exe");
  std::vector<ResourceLeaf> leaves = ReadResources(image);
  EXPECT_EQ(CountType(leaves, ResourceTypeManifest), 1u);
  EXPECT_EQ(CountType(leaves, ResourceTypeGroupIcon), 1u);
  EXPECT_EQ(CountType(leaves, ResourceTypeVersion), 1u);
  std::string rewritten = WithResources(image, leaves);
  EXPECT_EQ(ReadResources(ParseGuiProgram(rewritten, "rewritten")), leaves);
  EXPECT_EQ(rewritten.size(), stub.size());
  const size_t from = image.SizeOfHeaders, to = image.Sections.back().RawOffset;
  EXPECT_TRUE(rewritten.substr(from, to - from) == stub.substr(from, to - from)) << "every section before .rsrc stays as it was";
}

}  // namespace
}  // namespace qbtest

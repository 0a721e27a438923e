// Windows itself (wine here) reading what quillbox.exe pack wrote: the version strings and
// numbers through GetFileVersionInfoA and VerQueryValueA, every icon image through the
// shell's icon loader, and the checksum through imagehlp's MapFileAndCheckSumA; and the
// version that quillbox.exe reports and carries.
#include <windows.h>
#include <imagehlp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillbox_version.h"
#include "tests/support/test_files.h"

namespace qbtest {
namespace {

// Turns a build path with forward slashes into one on drive Z:, which wine maps to the root of the
// host's file system by default: /a/b.exe becomes Z:\a\b.exe. It expects an absolute path, because
// "Z:" before a relative one would mean the current folder of that drive.
std::string Windows(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

struct Outcome {
  // Stays 9999 when the pipe or the process cannot be created, so a check for exit code 0 fails
  // then too.
  DWORD Exit = 9999;
  std::string Output;
};

// Runs a command line with stdout and stderr into a pipe; waits for it.
Outcome RunProgram(const std::string& commandLine) {
  Outcome run;
  // TRUE makes both pipe ends inheritable, which the child needs in order to write to its end.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  // The child has no use for the read end, so it is taken out of inheritance again.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info = {};
  // CreateProcessA takes a non-const command line, hence the copy.
  std::string line = commandLine;
  BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  // The parent must drop its own write end before reading. ReadFile reports the end of the pipe
  // only once every write handle is closed, so the loop below would otherwise never finish.
  CloseHandle(writeEnd);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) run.Output.append(buffer, n);
    // Waiting comes after the pipe is drained: a child that fills the pipe blocks until someone
    // reads, and waiting first could hang both sides.
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &run.Exit);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(readEnd);
  return run;
}

// The version resource of a file as Windows reads it.
struct FileVersion {
  // Owns the raw resource. VerQueryValueA returns pointers into this buffer, so it must outlive
  // them and stay unresized.
  std::vector<char> Block;
  std::string String(const char* key) const {
    char* value = nullptr;
    UINT length = 0;
    // Language 0409 (US English) and code page 04B0 (Unicode, 1200) name the string table. A
    // resource with its strings under another pair yields "(missing)", just as an absent key does.
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
    if (!VerQueryValueA(Block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
      return "(missing)";
    return value;
  }
  // The path "\" selects the fixed numeric block. The result points into Block and is null when
  // the block is absent or shorter than the structure.
  const VS_FIXEDFILEINFO* Fixed() const {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(Block.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) return nullptr;
    return fixed;
  }
};

// Asks for the size first, then fills a buffer of that size. Either call failing leaves Block
// empty, which callers test before they trust the strings.
FileVersion ReadVersion(const std::string& path) {
  FileVersion v;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return v;
  v.Block.resize(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, v.Block.data())) v.Block.clear();
  return v;
}

class VersionResourceTest : public ::testing::Test {
 protected:
  // Builds the folder that Pack hands to the tool. The setup.exe in it is plain text, which is
  // enough because the tests only inspect packages and do not launch them.
  void SetUp() override {
    std::string content = dir_ / "content\\";
    ASSERT_TRUE(CreateDirectoryA(content.c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(content + "setup.exe", "MZ not really a program"));
  }
  // Packs the content folder with the launcher of this build and the extra arguments.
  std::string Pack(const std::string& name, const std::string& extra) {
    std::string package = dir_ / name;
    // The extra text goes into the command line verbatim, so callers quote values with spaces
    // themselves. Only the build's paths pass through Windows(); the temporary folder's paths are
    // used as they are.
    Outcome run = RunProgram("\"" + Windows(QB_QUILLBOX_EXE) + "\" pack -o \"" + package + "\" --launch setup.exe --stub \"" +
                         Windows(QB_STUB_PATH) + "\" " + extra + " \"" + (dir_ / "content") + "\"");
    // EXPECT instead of ASSERT, since gtest's fatal assertions need a function returning void. The
    // path is therefore returned even when packing failed, and the caller's later checks fail as
    // well.
    EXPECT_EQ(run.Exit, 0u) << run.Output;
    return package;
  }
  TempDir dir_;
};

TEST_F(VersionResourceTest, WindowsReadsTheUsersVersionInformation) {
  // "\xA9" is the copyright sign in the ANSI code page (1252) of the command line; the tool
  // reads its arguments from the wide command line, so it arrives as U+00A9.
  std::string package = Pack("zebra.exe",
                             "--version-info \"ProductName=Zebra Writer\" --version-info FileVersion=2.5.1.7 "
                             "--version-info ProductVersion=2.5 --version-info \"FileDescription=Zebra Writer setup\" "
                             "--version-info \"LegalCopyright=\xA9 2025 Zebra Ltd\" --version-info OriginalFilename=zebra.exe");
  FileVersion v = ReadVersion(package);
  ASSERT_FALSE(v.Block.empty()) << "GetFileVersionInfoA finds no version resource";
  EXPECT_EQ(v.String("ProductName"), "Zebra Writer");
  EXPECT_EQ(v.String("FileDescription"), "Zebra Writer setup");
  EXPECT_EQ(v.String("FileVersion"), "2.5.1.7");
  EXPECT_EQ(v.String("ProductVersion"), "2.5");
  EXPECT_EQ(v.String("OriginalFilename"), "zebra.exe");
  EXPECT_EQ(v.String("LegalCopyright"), "\xA9 2025 Zebra Ltd") << "in the ANSI code page, 1252";
  EXPECT_EQ(v.String("CompanyName"), "(missing)") << "Quillbox's company does not speak for the user's package";
  const VS_FIXEDFILEINFO* fixed = v.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010007u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020005u);
  // 2.5 states only two numbers, so the lower two are filled with zeros.
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(VersionResourceTest, WithoutOptionsThePackageCarriesQuillboxsOwn) {
  std::string package = Pack("plain.exe", "");
  FileVersion v = ReadVersion(package);
  ASSERT_FALSE(v.Block.empty());
  EXPECT_EQ(v.String("ProductName"), "Quillbox");
  EXPECT_EQ(v.String("CompanyName"), "Torvanel");
  EXPECT_EQ(v.String("ProductVersion"), QB_VERSION_STRING);
  EXPECT_EQ(v.String("FileVersion"), QB_VERSION_QUAD);
  const VS_FIXEDFILEINFO* fixed = v.Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(QB_VERSION_MAJOR << 16 | QB_VERSION_MINOR));
}

// Every image of the user's icon file (two bitmaps and a PNG) loads as an icon of its size.
TEST_F(VersionResourceTest, TheShellLoadsEveryImageOfTheUsersIcon) {
  std::string package = Pack("icon.exe", "--icon \"" + Windows(QB_ICON_PATH) + "\" --version-info ProductName=Icons");
  // Index -1 with no output arrays makes the call return the number of icons instead of extracting
  // any.
  EXPECT_EQ(ExtractIconExA(package.c_str(), -1, nullptr, nullptr, 0), 1u) << "one icon group";
  // Loaded as data, the package is mapped for resource lookup without running its code.
  HMODULE module = LoadLibraryExA(package.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC groupInfo = FindResourceA(module, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_GROUP_ICON));
  ASSERT_NE(groupInfo, nullptr);
  auto* group = static_cast<BYTE*>(LockResource(LoadResource(module, groupInfo)));
  ASSERT_NE(group, nullptr);
  for (int size : {16, 32, 48}) {
    SCOPED_TRACE(size);
    // Picks the group entry that best fits the wanted size and returns the number of its RT_ICON
    // resource, or 0 on failure.
    int id = LookupIconIdFromDirectoryEx(group, TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0);
    HRSRC imageInfo = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_ICON));
    ASSERT_NE(imageInfo, nullptr);
    auto* image = static_cast<BYTE*>(LockResource(LoadResource(module, imageInfo)));
    HICON icon = CreateIconFromResourceEx(image, SizeofResource(module, imageInfo), TRUE, 0x00030000, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr);
    ICONINFO iconInfo = {};
    ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
    BITMAP bitmap = {};
    // A monochrome icon has no colour bitmap, so the mask is measured instead.
    GetObjectA(iconInfo.hbmColor != nullptr ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    // GetIconInfo creates new bitmaps that belong to the caller; DestroyIcon does not free them.
    if (iconInfo.hbmColor != nullptr) DeleteObject(iconInfo.hbmColor);
    if (iconInfo.hbmMask != nullptr) DeleteObject(iconInfo.hbmMask);
    DestroyIcon(icon);
  }
  // The manifest is still the launcher's.
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_MANIFEST)), nullptr);
  // The group and image pointers lead into the mapped module, so it is released only after their
  // last use.
  FreeLibrary(module);
}

TEST_F(VersionResourceTest, TheChecksumIsTheOneImagehlpComputes) {
  // One package keeps the launcher's resources and the other has them rewritten, so the checksum
  // is checked on both routes.
  const std::string packages[] = {Pack("a.exe", ""),
                                  Pack("b.exe", "--version-info ProductName=Sums --icon \"" + Windows(QB_ICON_PATH) + "\"")};
  for (const std::string& package : packages) {
    DWORD inHeader = 0, computed = 0;
    ASSERT_EQ(MapFileAndCheckSumA(package.c_str(), &inHeader, &computed), static_cast<DWORD>(CHECKSUM_SUCCESS)) << package;
    EXPECT_EQ(inHeader, computed) << package;
    // Equality alone does not show that the header field was filled in, so zero is ruled out
    // separately.
    EXPECT_NE(inHeader, 0u) << package;
  }
}

TEST(QuillboxExe, ReportsAndCarriesTheBuildsVersion) {
  Outcome run = RunProgram("\"" + Windows(QB_QUILLBOX_EXE) + "\" --version");
  EXPECT_EQ(run.Exit, 0u);
  // Carriage returns are dropped so that a line ending of \r\n compares equal to \n.
  run.Output.erase(std::remove(run.Output.begin(), run.Output.end(), '\r'), run.Output.end());
  EXPECT_EQ(run.Output, std::string("quillbox ") + QB_VERSION_STRING + "\n");
  FileVersion v = ReadVersion(Windows(QB_QUILLBOX_EXE));
  EXPECT_EQ(v.String("ProductVersion"), QB_VERSION_STRING);
  EXPECT_EQ(v.String("OriginalFilename"), "quillbox.exe");
  HMODULE module = LoadLibraryExA(Windows(QB_QUILLBOX_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_MANIFEST)), nullptr);
  FreeLibrary(module);
}

}  // namespace
}  // namespace qbtest

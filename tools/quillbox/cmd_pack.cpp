// `quillbox pack`: arguments, the walk that turns files and folders into entries, the
// launch-entry match, and the write through a temporary file beside the output.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sfxeng/entry.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/pack_from.h"
#include "tools/quillbox/pack_shared.h"
#include "tools/quillbox/package_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxNameBytes = 511;   // a name and its NUL fill the reader's 512-byte buffer
constexpr size_t MaxEntries = 0xFFFF;  // the end record counts entries in 16 bits
constexpr uint64_t MaxFileSize = 0x80000000u;  // sizes are signed 32-bit in the reader

struct PackArgs {
  std::string Output;
  std::string Launch;
  std::string Stub;
  bool Confirm = false;
  bool Store = false;
  int Level = 9;
  std::vector<std::string> Paths;
};

PackArgs ParseArgs(int argc, char** argv) {
  PackArgs a;
  bool haveLevel = false;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc) throw PackError(std::string(option) + " needs a value");
      return argv[++i];
    };
    if (arg == "-o" || arg == "--output") {
      a.Output = value("-o");
    } else if (arg == "--launch") {
      a.Launch = value("--launch");
    } else if (arg == "--stub") {
      a.Stub = value("--stub");
    } else if (arg == "--confirm") {
      a.Confirm = true;
    } else if (arg == "--store") {
      a.Store = true;
    } else if (arg == "--level") {
      std::string v = value("--level");
      if (v.size() != 1 || v[0] < '0' || v[0] > '9') throw PackError("--level takes a number from 0 to 9, not '" + v + "'");
      a.Level = v[0] - '0';
      haveLevel = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) a.Paths.push_back(argv[i]);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      throw PackError("unknown option " + arg + " (see quillbox pack --help)");
    } else {
      a.Paths.push_back(arg);
    }
  }
  if (a.Output.empty()) throw PackError("-o OUT.exe is required");
  if (a.Launch.empty()) throw PackError("--launch NAME is required");
  if (a.Paths.empty()) throw PackError("no PATH to pack");
  if (a.Store && haveLevel) throw PackError("--store and --level exclude each other");
  return a;
}

}  // namespace

std::string Canonical(const std::string& name) {
  TText directory, fileName, extension;
  SplitEntryName(name.c_str(), directory, fileName, extension);
  return std::string(directory.Chars, static_cast<size_t>(directory.Length)) +
         std::string(fileName.Chars, static_cast<size_t>(fileName.Length));
}

namespace {

// A file's last write in local time, as MS-DOS date and time words (1980..2107, 2 s steps).
void DosStamp(const fs::path& path, uint16_t& date, uint16_t& time) {
  std::error_code ec;
  fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) throw PackError("cannot read the time of " + path.string() + ": " + ec.message());
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
  std::tm* local = std::localtime(&t);
  if (local == nullptr || local->tm_year < 80) {
    date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
    time = 0;
    return;
  }
  if (local->tm_year > 207) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((local->tm_year - 80) << 9) | ((local->tm_mon + 1) << 5) | local->tm_mday);
  time = static_cast<uint16_t>((local->tm_hour << 11) | (local->tm_min << 5) | (local->tm_sec / 2));
}

struct Collector {
  std::vector<PackEntry> Entries;
  std::set<std::string> Names;
  std::vector<fs::path> Walking;  // folders being walked, to stop at a link back to one

  void Add(const std::string& name, const fs::path& source, bool isDirectory) {
    if (name.size() > MaxNameBytes)
      throw PackError("entry name longer than 511 bytes: " + name.substr(0, 60) + "...");
    if (!Names.insert(name).second) throw PackError("two inputs give the same entry name " + name);
    if (Entries.size() >= MaxEntries) throw PackError("more than 65535 entries");
    PackEntry e;
    e.Name = name;
    e.IsDirectory = isDirectory;
    e.Source = source;
    DosStamp(source, e.DosDate, e.DosTime);
    if (!isDirectory) {
      std::error_code ec;
      uint64_t size = fs::file_size(source, ec);
      if (ec) throw PackError("cannot read " + source.string() + ": " + ec.message());
      if (size >= MaxFileSize) throw PackError(source.string() + " is 2 GiB or larger");
      std::ifstream probe(source, std::ios::binary);
      if (!probe) throw PackError("cannot read " + source.string());
    }
    Entries.push_back(std::move(e));
  }

  // Adds the folder's contents below prefix ("" or "name/"), sorted by name.
  void Walk(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec) throw PackError("cannot read folder " + folder.string() + ": " + ec.message());
    if (std::find(Walking.begin(), Walking.end(), real) != Walking.end())
      throw PackError(folder.string() + " links back to a folder that contains it");
    Walking.push_back(real);
    std::vector<std::pair<std::string, fs::path>> children;
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw PackError("cannot read folder " + folder.string() + ": " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      children.emplace_back(it->path().filename().generic_string(), it->path());
    }
    if (ec) throw PackError("cannot read folder " + folder.string() + ": " + ec.message());
    std::sort(children.begin(), children.end());
    for (const auto& [name, path] : children) AddPath(path, prefix + name);
    Walking.pop_back();
  }

  void AddPath(const fs::path& path, const std::string& name) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw PackError("no such file or folder: " + path.string());
    if (fs::is_directory(status)) {
      Add(name + "/", path, true);
      Walk(path, name + "/");
    } else if (fs::is_regular_file(status)) {
      Add(name, path, false);
    } else {
      throw PackError(path.string() + " is neither a file nor a folder");
    }
  }

  // A file is added under its own name; a folder's contents relative to the folder.
  void AddArgument(const std::string& argument) {
    fs::path path(argument);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw PackError("no such file or folder: " + argument);
    if (fs::is_directory(status)) {
      Walk(path, "");
    } else if (fs::is_regular_file(status)) {
      Add(path.filename().generic_string(), path, false);
    } else {
      throw PackError(argument + " is neither a file nor a folder");
    }
  }
};

uint16_t FindLaunchIndex(const std::vector<PackEntry>& entries, const std::string& launch) {
  std::string wanted = Canonical(launch);
  std::vector<size_t> matches;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].IsDirectory && Canonical(entries[i].Name) == wanted) matches.push_back(i);
  if (matches.empty()) throw PackError("--launch " + launch + " matches no file entry");
  if (matches.size() > 1) {
    std::string names;
    for (size_t i : matches) names += (names.empty() ? "" : ", ") + entries[i].Name;
    throw PackError("--launch " + launch + " matches several entries: " + names);
  }
  return static_cast<uint16_t>(matches[0]);
}

fs::path ExecutableFolder() {
  char buffer[4096];
  DWORD length = GetModuleFileNameA(nullptr, buffer, sizeof(buffer));
  if (length == 0 || length >= sizeof(buffer)) return {};
  std::string path(buffer, length);
  // The POSIX stand-in may answer in the Windows form.
  if (fs::path::preferred_separator == '/') std::replace(path.begin(), path.end(), '\\', '/');
  return fs::path(path).parent_path();
}

}  // namespace

std::string DefaultStub() {
  std::vector<fs::path> candidates;
  fs::path here = ExecutableFolder();
  if (!here.empty()) candidates.push_back(here / "quillbox-stub.exe");
  candidates.push_back(fs::path(QB_SOURCE_DIR) / "build" / "win32" / "launcher" / "quillbox-stub.exe");
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.string();
  }
  throw PackError("no quillbox-stub.exe beside quillbox or in build/win32/launcher: --stub FILE is required");
}

std::string ReadStub(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw PackError("stub not found: " + path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read stub " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PackError("cannot read stub " + path);
  return bytes;
}

void WriteAtomically(const fs::path& output, const std::function<void(std::ostream&)>& write) {
  fs::path temporary = output;
  temporary += ".quillbox-partial";
  try {
    {
      // The temporary name is this program's business: messages name the output.
      errno = 0;
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw PackError("cannot create " + output.string() + ": " + strerror(errno != 0 ? errno : EIO));
      write(out);
      out.close();
      if (!out) throw PackError("cannot write " + output.string() + ": " + strerror(errno != 0 ? errno : EIO));
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) throw PackError("cannot put the package in place as " + output.string() + ": " + ec.message());
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

int RunPackCommand(int argc, char** argv) {
  if (PackFromRequested(argc, argv)) return RunPackFromCommand(argc, argv);
  try {
    PackArgs args = ParseArgs(argc, argv);
    Collector collector;
    for (const std::string& p : args.Paths) collector.AddArgument(p);
    PackLayout layout;
    layout.LaunchIndex = FindLaunchIndex(collector.Entries, args.Launch);
    layout.ConfirmLaunch = args.Confirm;
    layout.Store = args.Store;
    layout.Level = args.Level;
    layout.Stub = ReadStub(args.Stub.empty() ? DefaultStub() : args.Stub);
    // Stored sizes bound the package from above; under --store they are exact.
    if (args.Store && StoredPackageSize(collector.Entries, layout) > PackageSizeLimit)
      throw PackError("the package would reach 2 GiB, which the reader's 32-bit offsets cannot address");
    WriteAtomically(args.Output, [&](std::ostream& out) { WritePackage(out, collector.Entries, layout); });
    printf("%s: %zu entries, launches %s\n", args.Output.c_str(), collector.Entries.size(),
           collector.Entries[layout.LaunchIndex].Name.c_str());
    return 0;
  } catch (const PackError& e) {
    fprintf(stderr, "quillbox pack: %s\n", e.what());
  } catch (const std::exception& e) {
    fprintf(stderr, "quillbox pack: %s\n", e.what());
  }
  return 1;
}

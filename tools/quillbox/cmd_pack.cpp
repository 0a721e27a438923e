// `quillbox pack`: arguments, the walk that turns files and folders into entries (with the
// names Windows could not create refused and each name recoded into the package's code
// page), the launch-entry match, the progress line, and the write through a temporary file
// beside the output.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "tools/quillbox/commands.h"
#include "tools/quillbox/file_kind.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/pack_from.h"
#include "tools/quillbox/pack_options.h"
#include "tools/quillbox/pack_shared.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/password.h"
#include "tools/quillbox/zip_crypto.h"
#include "tools/quillbox/stub_identity.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MaxNameBytes = 511;   // a name and its NUL fill the reader's 512-byte buffer
constexpr size_t MaxEntries = 0xFFFF;  // the end record counts entries in 16 bits
constexpr uint64_t MaxFileSize = 0x80000000u;  // sizes are signed 32-bit in the reader
constexpr const char* PartialSuffix = ".quillbox-partial";

}  // namespace

std::string Shown(const fs::path& path) {
  std::string shown = ShownName(Utf8Path(path));
  if (fs::path::preferred_separator == '\\') std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
}

namespace {

}  // namespace

std::string EntryCountWords(size_t count) { return std::to_string(count) + (count == 1 ? " entry" : " entries"); }

std::string LaunchKey(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return CaseFoldedName(name);
}

namespace {

// How entry times are taken. Without SOURCE_DATE_EPOCH a file's last write in local time,
// as zip and Windows' own folders store it. With it (reproducible-builds.org), every time
// later than it becomes it and all times are read in UTC, so that the same tree gives the
// same package on any machine, in any time zone.
struct TimeRule {
  bool Reproducible = false;
  std::time_t Epoch = 0;
};

TimeRule TimeRuleFromEnvironment() {
  TimeRule rule;
  const char* text = getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return rule;
  std::string v = text;
  bool digits = v.size() <= 12 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits)
    throw PackError("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970-01-01 UTC, not '" +
                    ShownName(v) + "'");
  rule.Reproducible = true;
  rule.Epoch = static_cast<std::time_t>(std::stoll(v));
  return rule;
}

// A file's last write as MS-DOS date and time words (1980..2107, 2 s steps), by the rule.
void DosStamp(const fs::path& path, const TimeRule& rule, uint16_t& date, uint16_t& time) {
  std::error_code ec;
  fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) throw PackError("cannot read the time of " + Shown(path) + ": " + ErrorWords(ec));
  std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written)));
  if (rule.Reproducible && t > rule.Epoch) t = rule.Epoch;
  std::tm* local = rule.Reproducible ? std::gmtime(&t) : std::localtime(&t);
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

// An existing file that opens as a package: an earlier run's output.
bool IsPackage(const std::string& path) {
  auto engine = std::make_unique<EngineState>();
  EngineStartup(*engine);
  bool package = OpenPackage(*engine, path.c_str()) == 0;
  if (package) ClosePackage(*engine);
  EngineFinalise(*engine);
  return package;
}

// The output as the walk must know it: an input must never be overwritten by the package,
// and neither the package nor its temporary may be packed into itself.
struct OutputFile {
  fs::path Path;
  std::string Partial;   // file name of the temporary written beside it
  fs::path Folder;       // the folder it is written into, resolved; empty when there is none
  bool Exists = false;
  bool EarlierPackage = false;  // an existing package: left out of the walk and replaced

  explicit OutputFile(const std::string& output) : Path(PathFromUtf8(output)) {
    std::error_code ec;
    fs::file_status status = fs::status(Path, ec);
    Exists = !ec && fs::exists(status);
    if (Exists && fs::is_directory(status))
      throw PackError(Shown(Path) + " is a folder; -o names the package file to write");
    // Renaming over a device or a pipe would replace it with a file.
    if (Exists && !fs::is_regular_file(status)) throw PackError(Shown(Path) + " is not a regular file");
    Partial = Utf8Path(Path.filename()) + PartialSuffix;
    fs::path parent = Path.parent_path();
    Folder = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
    if (ec) Folder.clear();
    EarlierPackage = Exists && IsPackage(output);
  }

  // Whether `file` is the output itself, under whatever name or link it is reached.
  bool Is(const fs::path& file) const {
    std::error_code ec;
    return Exists && fs::equivalent(file, Path, ec) && !ec;
  }
};

// An input that is not there: a symbolic link is followed, as zip follows it, so one that
// leads nowhere is named as such.
std::string MissingInputWords(const fs::path& path) {
  std::string target;
  if (IsDanglingLink(path, target))
    return Shown(path) + " is a symbolic link to " + ShownName(target) + ", which does not exist";
  return "no such file or folder: " + Shown(path);
}

struct Collector {
  int Codepage = Utf8Names;
  const OutputFile& Output;
  TimeRule Times;
  std::vector<PackEntry> Entries;
  std::map<std::string, size_t> Keys;  // CaseFoldedName of every entry, to its index
  std::vector<fs::path> Walking;       // folders being walked, to stop at a link back to one

  Collector(int codepage, const OutputFile& output, const TimeRule& times)
      : Codepage(codepage), Output(output), Times(times) {}

  void Add(const std::string& name, const fs::path& source, bool isDirectory) {
    std::string problem = WindowsNameProblem(name);
    if (!problem.empty()) throw PackError(Shown(source) + ": " + problem);
    std::string stored;
    problem = EncodeNameProblem(name, Codepage, stored);
    if (problem.empty() && Codepage != Utf8Names) problem = LauncherNameProblem(name, Codepage);
    if (!problem.empty()) throw PackError(Shown(source) + ": " + problem);
    if (stored.size() > MaxNameBytes)
      throw PackError("entry name longer than 511 bytes: " + ShownName(name.substr(0, 60)) + "...");
    auto [known, fresh] = Keys.emplace(CaseFoldedName(name), Entries.size());
    if (!fresh) {
      const PackEntry& other = Entries[known->second];
      auto bare = [](std::string n) {
        if (!n.empty() && n.back() == '/') n.pop_back();
        return n;
      };
      if (bare(other.Name) == bare(name)) throw PackError("two inputs give the same entry name " + ShownName(name));
      throw PackError(Shown(other.Source) + " and " + Shown(source) +
                      " differ only in letter case; on Windows both would be one file");
    }
    if (Entries.size() >= MaxEntries) throw PackError("more than 65535 entries");
    PackEntry e;
    e.Name = name;
    e.StoredName = stored;
    // Plain ASCII reads the same everywhere; any other name is UTF-8 under bit 11, or in
    // the code page with its UTF-8 form beside it.
    if (!IsPlainAscii(name) && Codepage == Utf8Names) e.Utf8Flag = true;
    if (!IsPlainAscii(name) && Codepage != Utf8Names) e.Extra = UnicodePathField(stored, name);
    e.IsDirectory = isDirectory;
    e.Source = source;
    DosStamp(source, Times, e.DosDate, e.DosTime);
    if (!isDirectory) {
      std::error_code ec;
      e.Size = fs::file_size(source, ec);
      if (ec) throw PackError("cannot read " + Shown(source) + ": " + ErrorWords(ec));
      if (e.Size >= MaxFileSize) throw PackError(Shown(source) + " is 2 GiB or larger");
      errno = 0;
      std::ifstream probe(source, std::ios::binary);
      if (!probe) throw PackError("cannot read " + Shown(source) + ": " + ErrnoWords(errno));
    }
    Entries.push_back(std::move(e));
  }

  // Adds the folder's contents below prefix ("" or "name/"), sorted by name.
  void Walk(const fs::path& folder, const std::string& prefix) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (ec) throw PackError("cannot read folder " + Shown(folder) + ": " + ErrorWords(ec));
    if (std::find(Walking.begin(), Walking.end(), real) != Walking.end())
      throw PackError(Shown(folder) + " links back to a folder that contains it");
    Walking.push_back(real);
    std::vector<std::pair<std::string, fs::path>> children;
    fs::directory_iterator it(folder, ec), end;
    if (ec) throw PackError("cannot read folder " + Shown(folder) + ": " + ErrorWords(ec));
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      std::string name = Utf8Path(it->path().filename());
      // The temporary of this very run, or one left by a run that was cut short.
      if (!Output.Folder.empty() && real == Output.Folder && name == Output.Partial) continue;
      children.emplace_back(name, it->path());
    }
    if (ec) throw PackError("cannot read folder " + Shown(folder) + ": " + ErrorWords(ec));
    std::sort(children.begin(), children.end());
    for (const auto& [name, path] : children) AddPath(path, prefix + name);
    Walking.pop_back();
  }

  void AddPath(const fs::path& path, const std::string& name) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw PackError(MissingInputWords(path));
    if (fs::is_directory(status)) {
      Add(name + "/", path, true);
      Walk(path, name + "/");
    } else if (fs::is_regular_file(status)) {
      if (Output.Is(path)) {
        // An earlier package where this one goes is replaced, not packed; any other file
        // there is the user's and must not be overwritten.
        if (Output.EarlierPackage) return;
        throw PackError(Shown(path) + " is one of the inputs and also the output -o " + Shown(Output.Path) +
                        ", which would replace it; write the package elsewhere");
      }
      Add(name, path, false);
    } else {
      throw PackError(Shown(path) + " is neither a file nor a folder");
    }
  }

  // A file is added under its own name; a folder's contents relative to the folder.
  void AddArgument(const std::string& argument) {
    fs::path path = PathFromUtf8(argument);
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw PackError(MissingInputWords(path));
    if (fs::is_directory(status)) {
      Walk(path, "");
    } else if (fs::is_regular_file(status)) {
      if (Output.Is(path))
        throw PackError(Shown(path) + " is one of the inputs and also the output -o " + Shown(Output.Path) +
                        ", which would replace it; write the package elsewhere");
      Add(Utf8Path(path.filename()), path, false);
    } else {
      throw PackError(Shown(path) + " is neither a file nor a folder");
    }
  }
};

// The line "packing:  42%" on a terminal while the files are compressed, redrawn at most
// every 200 ms; cleared when the writing ends, however it ends. Off a terminal, nothing.
struct PackProgressLine {
  bool Shown = false;
  uint64_t Total = 0;  // bytes of all files
  std::chrono::steady_clock::time_point LastDrawn{};

  explicit PackProgressLine(const std::vector<PackEntry>& entries) : Shown(isatty(fileno(stdout)) != 0) {
    for (const PackEntry& e : entries) Total += e.Size;
  }
  ~PackProgressLine() {
    if (!Shown || LastDrawn == std::chrono::steady_clock::time_point{}) return;
    printf("\r%*s\r", 13, "");  // as wide as "packing: 100%"
    fflush(stdout);
  }
  void Draw(uint64_t done) {
    auto now = std::chrono::steady_clock::now();
    if (!Shown || now - LastDrawn < std::chrono::milliseconds(200)) return;
    int percent = Total > 0 ? static_cast<int>(done * 100 / Total) : 100;
    printf("\rpacking: %3d%%", percent > 100 ? 100 : percent);
    fflush(stdout);
    LastDrawn = now;
  }
};

uint16_t FindLaunchIndex(const std::vector<PackEntry>& entries, const std::string& launch) {
  std::string shown = ShownName(launch);
  if (!launch.empty() && (launch.back() == '/' || launch.back() == '\\'))
    throw PackError("--launch " + shown + " names a folder; it must name a file entry");
  // The collector let no two entries share a key, so at most one file matches.
  std::string wanted = LaunchKey(launch);
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].IsDirectory && LaunchKey(entries[i].Name) == wanted) return static_cast<uint16_t>(i);
  bool files = std::any_of(entries.begin(), entries.end(), [](const PackEntry& e) { return !e.IsDirectory; });
  throw PackError("--launch " + shown + " matches no file entry" + (files ? "" : ": the inputs hold folders and no file"));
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

fs::path DefaultStub() {
  std::vector<fs::path> candidates;
  fs::path here = ExecutableFolder();
  if (!here.empty()) candidates.push_back(here / "quillbox-stub.exe");
  // Where cmake --install and the .deb put it: PREFIX/share/quillbox beside PREFIX/bin.
  if (!here.empty()) candidates.push_back(here.parent_path() / "share" / "quillbox" / "quillbox-stub.exe");
  candidates.push_back(fs::path(QB_SOURCE_DIR) / "build" / "win32" / "launcher" / "quillbox-stub.exe");
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
  }
  throw PackError("no quillbox-stub.exe beside quillbox, in its share/quillbox or in build/win32/launcher: --stub FILE is required");
}

std::string ReadStub(const fs::path& path) {
  std::error_code ec;
  std::string notRegular = NotRegularFileWords(path, Shown(path));
  if (!notRegular.empty()) throw PackError("stub " + notRegular);
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError("cannot read stub " + Shown(path) + ": " + ErrnoWords(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PackError("cannot read stub " + Shown(path) + ": " + ErrnoWords(errno));
  return bytes;
}

void WriteAtomically(const fs::path& output, const std::function<void(std::ostream&)>& write,
                     const std::function<void(const fs::path&)>& check) {
  fs::path temporary = output;
  temporary += PartialSuffix;
  try {
    {
      errno = 0;
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw PackError("cannot write " + Shown(output) + ": " + ErrnoWords(errno));
      write(out);
      errno = 0;
      out.close();
      if (!out) throw PackError("cannot write " + Shown(output) + ": " + ErrnoWords(errno));
    }
    StampPackageChecksum(temporary);
    if (check) check(temporary);
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) throw PackError("cannot write " + Shown(output) + ": " + ErrorWords(ec));
  } catch (...) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
}

int RunPackCommand(int argc, char** argv) {
  TPackOptions args;
  int exit = 1;
  if (!ReadPackOptions(argc, argv, args, exit)) return exit;
  if (!args.From.empty()) return RunPackFromCommand(args);
  try {
    OutputFile output(args.Output);
    Collector collector(args.Codepage, output, TimeRuleFromEnvironment());
    for (const std::string& p : args.Paths) collector.AddArgument(p);
    if (collector.Entries.empty())
      throw PackError(args.Paths.size() == 1 ? "nothing to pack: the folder " + Shown(PathFromUtf8(args.Paths[0])) + " is empty"
                                             : "nothing to pack: the folders given are empty");
    PackLayout layout;
    layout.LaunchIndex = FindLaunchIndex(collector.Entries, args.Launch);
    layout.ConfirmLaunch = args.Confirm;
    layout.Store = args.Store;
    layout.Level = args.Level;
    fs::path stubPath = args.Stub.empty() ? DefaultStub() : PathFromUtf8(args.Stub);
    layout.Stub = PrepareStub(ReadStub(stubPath), Utf8Path(stubPath), args.Identity);
    TPassword password;  // wiped on every way out of this block
    if (args.Encrypt) {
      fprintf(stderr, "%s", WeakCipherWarning);
      std::string problem;
      bool have = args.PasswordSource.Given() ? LoadPassword(args.PasswordSource, password, problem)
                                              : AskNewPassword(password, problem);
      if (!have) throw PackError(problem);
      layout.Password = &password;
    }
    // Stored sizes bound the package from above; under --store they are exact.
    if (args.Store && StoredPackageSize(collector.Entries, layout) > PackageSizeLimit)
      throw PackError("the package would reach 2 GiB, which the reader's 32-bit offsets cannot address");
    unsigned processors = std::thread::hardware_concurrency();
    layout.Threads = args.Threads != 0 ? args.Threads : (processors != 0 ? processors : 1);
    {
      PackProgressLine progress(collector.Entries);
      layout.Progress = [&](uint64_t done) { progress.Draw(done); };
      WriteAtomically(output.Path, [&](std::ostream& out) { WritePackage(out, collector.Entries, layout); });
    }
    printf("%s: %s, launches %s\n", Shown(output.Path).c_str(), EntryCountWords(collector.Entries.size()).c_str(),
           ShownName(collector.Entries[layout.LaunchIndex].Name).c_str());
    return 0;
  } catch (...) {
    return ReportPackFailure();
  }
}

int ReportPackFailure() {
  try {
    throw;
  } catch (const fs::filesystem_error& e) {
    // Only the path and the system's reason: the library's wording names its own calls.
    fprintf(stderr, "quillbox pack: %s: %s\n", Shown(e.path1()).c_str(), ErrorWords(e.code()).c_str());
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "quillbox pack: not enough memory\n");
  } catch (const std::exception& e) {
    fprintf(stderr, "quillbox pack: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "quillbox pack: failed\n");
  }
  return 1;
}

// The program that the end-to-end packages launch. It writes a report of how it was started:
// its command line, current directory, own path, arguments, temporary folder, the package's
// variables QUILLBOX_PACKAGE and QUILLBOX_DIR (read through the wide functions, reported in
// UTF-8), and the files beside it (or beside the document it was given). The report's path
// comes from the first line of REPORT.LOC in that folder; further lines ask for more:
//   child=N   start a copy of itself that outlives it by N seconds, appending "child-running"
//             to the report at its start and "child-end" as its last act;
//   depth=2   ...through a copy in between that exits at once (a grandchild outlives it);
//   sleep=N   wait N seconds before ending (after writing "probe-start" to the report);
//   write=1   leave files beside itself (settings.ini, cache\deeplob.bin);
//   exit=N    end with exit code N;
// Every report begins with started=T, the probe's start as a FILETIME (100 ns units), which
// the runner's begun=T (its start of the package) is compared with.
//   open=NAME open the file NAME (UTF-8, relative to that folder; the line may repeat) by
//             its true Unicode name, in the \\?\ form so that any length works, and report
//             "opened=NAME:CONTENTS" or "missing=NAME".
// The report also holds the wide forms, in UTF-8: "wcmdline=", "wmodule=" and one "wbeside="
// per file beside the program, as the system spells them.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> args;
  const char* p = line;
  while (*p != 0) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) break;
    std::string arg;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        arg += *p;
      }
      ++p;
    }
    args.push_back(arg);
  }
  return args;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.push_back(name + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
  } while (FindNextFileA(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ModulePath() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  return std::string(buffer, n);
}

bool StartCopy(const std::string& module, const std::string& arguments) {
  std::string command = "\"" + module + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(module.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

int RunChild(const std::vector<std::string>& args) {
  // probe child SECONDS REPORT [DEPTH]: with a depth above 1, a copy one level deeper does
  // the waiting and this one ends at once.
  int depth = args.size() > 4 ? std::stoi(args[4]) : 1;
  if (depth > 1) {
    return StartCopy(ModulePath(), "child " + args[2] + " \"" + args[3] + "\" " + std::to_string(depth - 1)) ? 0 : 1;
  }
  std::ofstream(args[3], std::ios::app) << "child-running\n";
  Sleep(static_cast<DWORD>(std::stoi(args[2]) * 1000));
  std::ofstream(args[3], std::ios::app) << "child-end\n";
  return 0;
}

std::wstring Widen(UINT codepage, const std::string& text) {
  int n = MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring WideModulePath() {
  wchar_t buffer[32768];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::wstring(buffer, n);
}

// The names beside the program as the wide search gives them, in UTF-8.
std::vector<std::string> WideFilesIn(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((L"\\\\?\\" + folder + L"*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(Utf8(name) + ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "\\" : ""));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// "opened=NAME:CONTENTS" when the file opens by its Unicode name, else "missing=NAME".
std::string OpenByTrueName(const std::string& folder, std::string name) {
  std::string shown = name;
  std::replace(name.begin(), name.end(), '/', '\\');
  std::wstring path = L"\\\\?\\" + Widen(CP_ACP, folder) + Widen(CP_UTF8, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "missing=" + shown;
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return "opened=" + shown + ":" + std::string(buffer, got);
}

// A variable read by its wide name and value, in UTF-8; "<unset>" when it is not there.
std::string WideVariable(const wchar_t* name) {
  wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 || length >= 32768) return "<unset>";
  int n = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(length), &utf8[0], n, nullptr, nullptr);
  return utf8;
}

// The folder of the first argument on the wide command line that names a file (the program
// itself when none does), in its short form and in ANSI, with its trailing backslash.
std::string ShortFolderOfDocument() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count == 0) return "";
  int document = 0;
  for (int i = 1; i < count && document == 0; ++i) {
    if (GetFileAttributesW(wide[i]) != INVALID_FILE_ATTRIBUTES) document = i;
  }
  std::wstring path = wide[document];
  LocalFree(wide);
  size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return "";
  std::wstring folder = path.substr(0, slash + 1);
  wchar_t shortened[MAX_PATH];
  DWORD length = GetShortPathNameW(folder.c_str(), shortened, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return "";
  char ansi[MAX_PATH * 2];
  int n = WideCharToMultiByte(CP_ACP, 0, shortened, -1, ansi, sizeof ansi, nullptr, nullptr);
  return n > 0 ? std::string(ansi) : "";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const char* line = GetCommandLineA();
  std::vector<std::string> args = SplitCommandLine(line);
  if (args.size() >= 4 && args[1] == "child") return RunChild(args);

  std::string module = ModulePath();
  // A document is the first argument that names a file.
  size_t document = 0;
  for (size_t i = 1; i < args.size() && document == 0; ++i) {
    if (GetFileAttributesA(args[i].c_str()) != INVALID_FILE_ATTRIBUTES) document = i;
  }
  // The folder as the command line names it. A folder outside the ANSI code page has '?' for
  // its characters in the ANSI command line: then it is taken from the wide one, in its short
  // form, which is ASCII.
  std::string folder = FolderOf(args[document]);
  if (GetFileAttributesA((folder + "REPORT.LOC").c_str()) == INVALID_FILE_ATTRIBUTES) folder = ShortFolderOfDocument();
  std::ifstream location(folder + "REPORT.LOC");
  std::string reportPath;
  std::getline(location, reportPath);
  reportPath = Trimmed(reportPath);
  if (reportPath.empty()) return 3;
  std::map<std::string, std::string> asked;
  std::vector<std::string> toOpen;
  for (std::string request; std::getline(location, request);) {
    request = Trimmed(request);
    size_t equals = request.find('=');
    if (equals == std::string::npos) continue;
    if (request.compare(0, equals, "open") == 0)
      toOpen.push_back(request.substr(equals + 1));
    else
      asked[request.substr(0, equals)] = request.substr(equals + 1);
  }

  char cwd[MAX_PATH + 1];
  DWORD cwdLength = GetCurrentDirectoryA(MAX_PATH, cwd);
  char temp[MAX_PATH + 1];
  DWORD tempLength = GetTempPathA(MAX_PATH, temp);
  std::ofstream report(reportPath, std::ios::trunc);
  report << "started=" << (static_cast<unsigned long long>(now.dwHighDateTime) << 32 | now.dwLowDateTime) << "\n";
  report << "cmdline=" << line << "\n";
  report << "cwd=" << std::string(cwd, cwdLength) << "\n";
  report << "module=" << module << "\n";
  report << "args=" << args.size() << "\n";
  for (size_t i = 1; i < args.size(); ++i) report << "arg" << i << "=" << args[i] << "\n";
  report << "temp=" << std::string(temp, tempLength) << "\n";
  report << "folder=" << folder << "\n";
  report << "env-package=" << WideVariable(L"QUILLBOX_PACKAGE") << "\n";
  report << "env-dir=" << WideVariable(L"QUILLBOX_DIR") << "\n";
  for (const std::string& name : FilesIn(folder)) report << "beside=" << name << "\n";
  for (const std::string& name : toOpen) report << OpenByTrueName(folder, name) << "\n";
  std::wstring wideModule = WideModulePath();
  report << "wcmdline=" << Utf8(GetCommandLineW()) << "\n";
  report << "wmodule=" << Utf8(wideModule) << "\n";
  for (const std::string& name : WideFilesIn(wideModule.substr(0, wideModule.find_last_of(L'\\') + 1)))
    report << "wbeside=" << name << "\n";
  report.flush();

  if (asked.count("child") != 0) {
    std::string depth = asked.count("depth") != 0 ? asked["depth"] : "1";
    if (StartCopy(module, "child " + asked["child"] + " \"" + reportPath + "\" " + depth)) report << "child-start\n";
  }
  if (asked.count("write") != 0) {
    std::ofstream(folder + "settings.ini") << "[written by the program]\n";
    CreateDirectoryA((folder + "cache").c_str(), nullptr);
    CreateDirectoryA((folder + "cache\\deep").c_str(), nullptr);
    std::ofstream(folder + "cache\\deep\\blob.bin") << "blob";
  }
  if (asked.count("sleep") != 0) {
    report << "probe-start\n";
    report.flush();
    Sleep(static_cast<DWORD>(std::stoi(asked["sleep"]) * 1000));
  }
  report << "probe-end\n";
  return asked.count("exit") != 0 ? std::stoi(asked["exit"]) : 0;
}

// The program that the end-to-end packages launch. It writes a report of how it was started:
// its command line, current directory, own path, arguments, temporary folder, and the files
// beside it (or beside the document it was given). The report's path comes from REPORT.LOC
// in that folder; a further line "child=N" makes it start a copy of itself that outlives it by
// N seconds and appends "child-end" to the report as its last act, and each line "open=NAME"
// (a UTF-8 name relative to that folder) makes it open that file by its true Unicode name
// and report "opened=NAME:CONTENTS" or "missing=NAME".
#include <windows.h>

#include <algorithm>
#include <fstream>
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

std::wstring Widen(UINT codepage, const std::string& text) {
  int n = MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// "opened=NAME:CONTENTS" when the file opens by its Unicode name, else "missing=NAME".
std::string OpenByTrueName(const std::string& folder, std::string name) {
  std::string shown = name;
  std::replace(name.begin(), name.end(), '/', '\\');
  std::wstring path = Widen(CP_ACP, folder) + Widen(CP_UTF8, name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "missing=" + shown;
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return "opened=" + shown + ":" + std::string(buffer, got);
}

int RunChild(const std::vector<std::string>& args) {
  // probe child SECONDS REPORT
  Sleep(static_cast<DWORD>(std::stoi(args[2]) * 1000));
  std::ofstream(args[3], std::ios::app) << "child-end\n";
  return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char* line = GetCommandLineA();
  std::vector<std::string> args = SplitCommandLine(line);
  if (args.size() == 4 && args[1] == "child") return RunChild(args);

  std::string module = ModulePath();
  bool document = args.size() >= 2 && GetFileAttributesA(args[1].c_str()) != INVALID_FILE_ATTRIBUTES;
  std::string folder = FolderOf(document ? args[1] : module);
  std::ifstream location(folder + "REPORT.LOC");
  std::string reportPath;
  std::string childLine;
  std::vector<std::string> toOpen;
  std::getline(location, reportPath);
  while (!reportPath.empty() && (reportPath.back() == '\r' || reportPath.back() == ' ')) reportPath.pop_back();
  if (reportPath.empty()) return 3;
  for (std::string entry; std::getline(location, entry);) {
    while (!entry.empty() && (entry.back() == '\r' || entry.back() == ' ')) entry.pop_back();
    if (entry.rfind("child=", 0) == 0) childLine = entry;
    if (entry.rfind("open=", 0) == 0) toOpen.push_back(entry.substr(5));
  }

  char cwd[MAX_PATH + 1];
  DWORD cwdLength = GetCurrentDirectoryA(MAX_PATH, cwd);
  char temp[MAX_PATH + 1];
  DWORD tempLength = GetTempPathA(MAX_PATH, temp);
  std::ofstream report(reportPath, std::ios::trunc);
  report << "cmdline=" << line << "\n";
  report << "cwd=" << std::string(cwd, cwdLength) << "\n";
  report << "module=" << module << "\n";
  report << "args=" << args.size() << "\n";
  for (size_t i = 1; i < args.size(); ++i) report << "arg" << i << "=" << args[i] << "\n";
  report << "temp=" << std::string(temp, tempLength) << "\n";
  report << "folder=" << folder << "\n";
  for (const std::string& name : FilesIn(folder)) report << "beside=" << name << "\n";
  for (const std::string& name : toOpen) report << OpenByTrueName(folder, name) << "\n";

  if (childLine.rfind("child=", 0) == 0) {
    std::string seconds = childLine.substr(6);
    std::string command = "\"" + module + "\" child " + seconds + " \"" + reportPath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (CreateProcessA(module.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
      report << "child-start\n";
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  }
  report << "probe-end\n";
  return 0;
}

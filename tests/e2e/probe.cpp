// The program that the end-to-end packages launch. It writes a report of how it was started:
// its command line, current directory, own path, arguments, temporary folder, and the files
// beside it (or beside the document it was given). The report's path comes from REPORT.LOC
// in that folder; a second line "child=N" makes it start a copy of itself that outlives it by
// N seconds and appends "child-end" to the report as its last act.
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
  // The folder as the command line names it: a folder outside the ANSI code page is named in
  // its short form there, while the module's ANSI name would have '?' for its characters.
  std::string folder = FolderOf(document ? args[1] : args[0]);
  std::ifstream location(folder + "REPORT.LOC");
  std::string reportPath;
  std::string childLine;
  std::getline(location, reportPath);
  std::getline(location, childLine);
  while (!reportPath.empty() && (reportPath.back() == '\r' || reportPath.back() == ' ')) reportPath.pop_back();
  if (reportPath.empty()) return 3;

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

  if (childLine.rfind("child=", 0) == 0) {
    std::string seconds = childLine.substr(6);
    while (!seconds.empty() && (seconds.back() == '\r' || seconds.back() == ' ')) seconds.pop_back();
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

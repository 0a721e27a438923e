// POSIX stand-ins for the temporary-name, module, process, shell and message-box calls, driven
// by the test script of posix_script.h. Temporary files are real files; processes, boxes and
// the shell's associations are scripted and recorded.
#include "platform/posix_win.h"
#include "platform/posix_script.h"
#include "platform/posix_shared.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <ctype.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

struct TScriptState {
  // While this is empty, the temporary-path calls use DefaultTempPath; ModuleFileName falls back
  // to the running program's file in the same way.
  std::string TempPath;
  bool FailTempFileName = false;
  std::string ModuleFileName;
  // Used up front to back, one for each message box, with AnswersUsed as the position. When they
  // run out, MessageBoxW picks a default button.
  std::vector<int> Answers;
  size_t AnswersUsed = 0;
  std::vector<TScriptBox> Boxes;
  bool HasResource = false;
  std::string Resource;          // the settings resource's bytes (2-byte aligned storage below)
  std::u16string ResourceUnits;
  std::map<DWORD, std::string> SystemMessages;
  std::map<std::string, std::string> Environment;  // what SetEnvironmentVariableW set
  std::u16string WideCommandLine;
  std::u16string WideScratch;
  // Nonzero makes CreateProcessW fail with this error even if the program file exists. Zero does
  // not ensure success, because the file must still be there.
  DWORD StartError = 0;
  std::function<void(const TScriptStart&)> OnStart;
  std::vector<TScriptStart> Starts;
  DWORD ShellError = 0;
  std::vector<TScriptShellStart> ShellStarts;
  DWORD ExitCode = 0;
  std::string CommandLine;
  std::string SystemDirectory = "C:\\Windows\\system32";
  bool FailJobCreation = false;
  bool FailJobAssignment = false;
  // One count for each job query, the last one repeating: {2, 1, 0} answers 2, 1, 0, 0 and so on.
  // A negative count makes that query fail.
  std::vector<int32_t> JobActive{0};
  size_t JobActiveUsed = 0;
  // CreateProcessW sets this for a start with CREATE_SUSPENDED and ResumeThread clears it. There
  // is one flag and one Pending record, so a later CreateProcessW replaces the state of the
  // earlier one.
  bool Suspended = false;     // the last started process waits for ResumeThread
  TScriptStart Pending;       // and runs as this when resumed
  bool ShlwapiMissing = false;
  std::map<std::string, std::pair<std::string, std::string>> Associations;  // command, program
  std::vector<TScriptAssocQuery> AssocQueries;
  // Process counts for successive snapshots, read like JobActive: the last repeats, and a negative
  // one makes the snapshot fail.
  std::vector<int32_t> Census{10};
  size_t CensusUsed = 0;
  int32_t SnapshotsTaken = 0;
  std::map<HANDLE, int32_t> SnapshotRemaining;  // entries still to deliver per open snapshot
  bool KernelMissing = false;
  std::string MissingFunction;
  int32_t ProcAddressLookups = 0;
  std::vector<uint32_t> Sleeps;
  // Short tags of the calls in the order they came, across all kinds of call that add one. The
  // separate lists keep the arguments but cannot show how calls of different kinds were
  // interleaved.
  std::vector<std::string> Events;
  std::vector<uint32_t> DefaultDllDirectories;
  std::vector<std::string> DllDirectories;
  // Zero means not seeded yet; TempFileName then derives a start value from the process id.
  uint32_t TempCounter = 0;
};

TScriptState& State() {
  static TScriptState state;
  return state;
}

// A settling wait that never ends would hang the test run: stop loudly instead.
constexpr size_t SleepLimit = 10000;

int KernelModuleTag;   // its address is the fake kernel32 module handle
int ShlwapiModuleTag;  // and the fake shlwapi one
int ProcessTag;        // its address is the fake process handle
int ThreadTag;         // the started program's thread
int JobTag;            // the job object

// Null gives an empty string. Drive letters get no special handling: "C:\a" becomes "C:/a", which
// POSIX takes as a path relative to the current directory.
std::string ToPosix(const char* path) {
  std::string result = path != nullptr ? path : "";
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// Takes its argument by value and changes that copy, so the caller's string stays as it was.
std::string ToBackslash(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The result ends in a backslash, as GetTempPath promises its callers. Without TMPDIR it is
// "\tmp\".
std::string DefaultTempPath() {
  const char* dir = getenv("TMPDIR");
  std::string root = (dir != nullptr && *dir != 0) ? dir : "/tmp";
  root = ToBackslash(root);
  // root has at least one character here, since an empty TMPDIR was replaced above; back() depends
  // on that.
  if (root.back() != '\\') root += '\\';
  return root;
}

// readlink writes no NUL, so the string is built from the returned length. An empty result means
// the link could not be read.
std::string DefaultModuleFileName() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return ToBackslash(std::string(buffer, static_cast<size_t>(n)));
}

// Accepts backslash paths. stat follows symbolic links, so a link to a file counts, while a folder
// or a missing path does not.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(ToPosix(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies text with its NUL; the length without the NUL, or the size needed with it.
DWORD CopyOutWide(const std::u16string& text, LPWSTR buffer, DWORD length) {
  // Nothing is written when the text does not fit. For "ab", a length of 2 returns 3 and leaves
  // the buffer alone, while a length of 3 writes it and returns 2. A result below length therefore
  // means the text was copied.
  if (text.size() + 1 > length) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(text.size());
}

// What an ANSI function makes of a name the system keeps in UTF-16: its spelling in the ANSI
// code page, '?' for every character that the code page does not have.
std::string AnsiFormOf(const std::string& utf8) { return PosixAnsiSpelling(utf8); }

// The byte version of CopyOutWide with the same contract; lengths count bytes of the ANSI text.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD length) {
  if (length == 0) return static_cast<DWORD>(text.size() + 1);
  if (text.size() + 1 > length) {
    // Too small: Windows reports the size needed, including the NUL.
    return static_cast<DWORD>(text.size() + 1);
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// The toolhelp functions that GetProcAddress hands out for kernel32.
HANDLE WINAPI StandInCreateSnapshot(DWORD flags, DWORD processId) {
  // A call uses up one census entry before its arguments are checked, so a refused call also moves
  // the script on and counts as taken.
  TScriptState& s = State();
  s.Events.push_back("census");
  ++s.SnapshotsTaken;
  // The index stops at the last entry: with Census {5, 2} the calls see 5, 2, 2, 2. An empty list
  // counts as 0 processes.
  int32_t count = s.Census.empty() ? 0 : s.Census[s.CensusUsed < s.Census.size() ? s.CensusUsed : s.Census.size() - 1];
  if (s.CensusUsed < s.Census.size()) ++s.CensusUsed;
  // A negative count is how a test asks for a failing snapshot.
  if (flags != TH32CS_SNAPPROCESS || processId != 0 || count < 0) return INVALID_HANDLE_VALUE;
  // A real handle, so that the caller's CloseHandle has something genuine to close.
  HANDLE snapshot = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (snapshot == INVALID_HANDLE_VALUE) return snapshot;
  // Ties the count to this handle for StandInProcessWalk. Assignment, not insert, so a handle
  // value that comes up again after closing starts with the new count and not with a leftover one.
  s.SnapshotRemaining[snapshot] = count;
  return snapshot;
}

// Serves as both Process32First and Process32Next, since each just uses up one entry. A count of 2
// gives TRUE, TRUE, FALSE. The entry is not filled in, so callers can count processes but not read
// their names or ids.
BOOL WINAPI StandInProcessWalk(HANDLE snapshot, PROCESSENTRY32* entry) {
  TScriptState& s = State();
  auto it = s.SnapshotRemaining.find(snapshot);
  // dwSize must reach at least up to szExeFile, which catches a caller that forgot to set it
  // before the walk.
  if (it == s.SnapshotRemaining.end() || entry == nullptr || entry->dwSize < offsetof(PROCESSENTRY32, szExeFile)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The end of the list also forgets the snapshot, so one more call on it reports
  // ERROR_INVALID_PARAMETER instead of ERROR_NO_MORE_FILES.
  if (it->second <= 0) {
    s.SnapshotRemaining.erase(it);
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  --it->second;
  return TRUE;
}

// Goes into two lists: the event shows when the call came relative to others, the second keeps its
// flags.
BOOL WINAPI StandInSetDefaultDllDirectories(DWORD flags) {
  State().Events.push_back("dll-directories");
  State().DefaultDllDirectories.push_back(flags);
  return TRUE;
}

// The answer for an unknown extension, for a kind of query that is not scripted, and for an
// association whose requested part is empty.
constexpr HRESULT NoAssociation = static_cast<HRESULT>(0x80070483u);

// Associations are stored and looked up through this, so ".PDF" finds what a test set for ".pdf".
// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The shell's association query, as GetProcAddress hands it out for shlwapi: the command
// (ASSOCSTR_COMMAND) or its program (ASSOCSTR_EXECUTABLE) in out (size in characters, NUL
// included, in and out), or the failure Windows reports.
HRESULT WINAPI StandInAssocQueryString(DWORD flags, DWORD what, LPCWSTR associationWide, LPCWSTR extraWide,
                                       LPWSTR out, DWORD* size) {
  TScriptState& s = State();
  s.Events.push_back("assoc");
  std::string association = associationWide != nullptr ? PosixUtf8FromWide(associationWide) : "";
  // Recorded before anything can fail, so a test also sees the queries that found nothing.
  // "<null>" keeps a missing extra apart from an empty one.
  s.AssocQueries.push_back(TScriptAssocQuery{flags, what, association,
                                             extraWide != nullptr ? PosixUtf8FromWide(extraWide) : "<null>"});
  auto found = s.Associations.find(Lower(association));
  if (found == s.Associations.end() || (what != 1 /* ASSOCSTR_COMMAND */ && what != 2 /* ASSOCSTR_EXECUTABLE */))
    return NoAssociation;
  const std::string& answer = what == 1 ? found->second.first : found->second.second;
  // Command and program are judged separately: an association with a command but no program
  // answers the first query and fails the second.
  if (answer.empty()) return NoAssociation;
  if (size == nullptr) return static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
  std::u16string wide = PosixWideFromUtf8(answer.c_str());
  DWORD needed = static_cast<DWORD>(wide.size() + 1);
  // The usual two-step use: call with no buffer to learn the size, then again with one. The size
  // includes the NUL, so "abc" needs 4.
  if (out == nullptr) {
    *size = needed;
    return 1;  // S_FALSE: the size only
  }
  // out stays untouched, and the caller learns from *size how much to allocate before trying
  // again.
  if (*size < needed) {
    *size = needed;
    return static_cast<HRESULT>(0x80004003u);  // E_POINTER
  }
  // needed counts the NUL, which c_str() supplies, so text and terminator are copied in one go.
  memcpy(out, wide.c_str(), needed * sizeof(WCHAR));
  *size = needed;
  return S_OK;
}

// The result carries no signature. A caller must cast it back to the function's real type before
// calling it, as with the real GetProcAddress.
FARPROC AsFarProc(void (*function)()) {
  return reinterpret_cast<FARPROC>(function);
}

}  // namespace

// Assigns into the same object, so references handed out earlier by ScriptBoxes, ScriptStarts and
// the like stay valid but show empty lists from here on.
void ScriptReset() {
  // Snapshots left open by a test are forgotten (their handles are closed by the test's code).
  State() = TScriptState();
}
void ScriptSetTempPath(const std::string& path) { State().TempPath = path; }
void ScriptFailTempFileName(bool fail) { State().FailTempFileName = fail; }
void ScriptSetModuleFileName(const std::string& path) { State().ModuleFileName = path; }
// Starts again at the first answer; without resetting the position, a second list would be read
// from where the first one stopped.
void ScriptAnswerBoxes(const std::vector<int>& answers) {
  State().Answers = answers;
  State().AnswersUsed = 0;
}
// A reference to the live list, not a copy: boxes shown later appear in it too.
const std::vector<TScriptBox>& ScriptBoxes() { return State().Boxes; }
// Empty bytes still count as a resource that exists, with size 0. Only ScriptReset takes it away
// again.
void ScriptSetResource(const std::string& bytes) {
  State().HasResource = true;
  State().Resource = bytes;
}
void ScriptSetSystemMessage(uint32_t code, const std::string& text) { State().SystemMessages[code] = text; }
const std::map<std::string, std::string>& ScriptEnvironment() { return State().Environment; }
// Writes the same field as ScriptProcessStartError, so whichever of the two is called last
// decides.
void ScriptProcessStartSucceeds(bool succeeds) { State().StartError = succeeds ? 0 : ERROR_FILE_NOT_FOUND; }
void ScriptProcessStartError(uint32_t error) { State().StartError = error; }
void ScriptShellExecuteError(uint32_t error) { State().ShellError = error; }
void ScriptSetExitCode(uint32_t code) { State().ExitCode = code; }
void ScriptSetCommandLine(const std::string& line) { State().CommandLine = line; }
void ScriptSetSystemDirectory(const std::string& path) { State().SystemDirectory = path; }
void ScriptFailJobCreation(bool fail) { State().FailJobCreation = fail; }
void ScriptFailJobAssignment(bool fail) { State().FailJobAssignment = fail; }
void ScriptSetJobActive(const std::vector<int32_t>& counts) {
  State().JobActive = counts;
  State().JobActiveUsed = 0;
}
void ScriptShlwapiMissing(bool missing) { State().ShlwapiMissing = missing; }
// Command and program are the answers to the two kinds of query. Setting the same extension again,
// in any case, replaces both.
void ScriptSetAssociation(const std::string& extension, const std::string& command, const std::string& program) {
  State().Associations[Lower(extension)] = {command, program};
}
const std::vector<TScriptAssocQuery>& ScriptAssocQueries() { return State().AssocQueries; }
const std::vector<TScriptShellStart>& ScriptShellStarts() { return State().ShellStarts; }
// The callback stands for the program's run and is called inside the starting function:
// CreateProcessW, ShellExecuteExW, or ResumeThread for a suspended start. What it does, such as
// writing files, is done when that function returns.
void ScriptOnProcessStart(std::function<void(const TScriptStart&)> onStart) { State().OnStart = std::move(onStart); }
const std::vector<TScriptStart>& ScriptStarts() { return State().Starts; }
void ScriptSetCensus(const std::vector<int32_t>& counts) {
  State().Census = counts;
  State().CensusUsed = 0;
}
int32_t ScriptSnapshotsTaken() { return State().SnapshotsTaken; }
void ScriptKernelModuleMissing(bool missing) { State().KernelMissing = missing; }
// Holds one name at a time and affects kernel32 lookups alone; a second call replaces the first
// name.
void ScriptFunctionMissing(const std::string& name) { State().MissingFunction = name; }
int32_t ScriptProcAddressLookups() { return State().ProcAddressLookups; }
const std::vector<uint32_t>& ScriptSleeps() { return State().Sleeps; }
const std::vector<std::string>& ScriptEvents() { return State().Events; }
const std::vector<uint32_t>& ScriptDefaultDllDirectories() { return State().DefaultDllDirectories; }
const std::vector<std::string>& ScriptDllDirectories() { return State().DllDirectories; }

// The default is worked out anew on each call, so a change of TMPDIR takes effect at once. Lengths
// are in bytes here and in UTF-16 units in GetTempPathW.
DWORD GetTempPathA(DWORD length, LPSTR buffer) {
  TScriptState& s = State();
  return CopyOut(AnsiFormOf(s.TempPath.empty() ? DefaultTempPath() : s.TempPath), buffer, length);
}

DWORD GetTempPathW(DWORD length, LPWSTR buffer) {
  TScriptState& s = State();
  return CopyOutWide(PosixWideFromUtf8((s.TempPath.empty() ? DefaultTempPath() : s.TempPath).c_str()), buffer, length);
}

// The documented form: path, up to three characters of the prefix, the unique number in hex,
// ".TMP". With unique 0 the number is chosen so that the file is new, and the file is created.
namespace {
// Works in UTF-8 but measures the name in UTF-16 units against MAX_PATH, so name may need up to
// three bytes for each unit plus the NUL. The return value is the number used, or 0 on failure.
UINT TempFileName(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR name) {
  TScriptState& s = State();
  if (s.FailTempFileName || path == nullptr || name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::string dir = path;
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  std::string head = dir + std::string(prefix != nullptr ? prefix : "").substr(0, 3);
  char hex[16];
  // With a given number the name is only composed: no file is created and none is looked for. The
  // low 16 bits go into the name, so 0x12345 yields "2345", while the return value is the full
  // number.
  if (unique != 0) {
    snprintf(hex, sizeof hex, "%X", unique & 0xFFFFu);
    std::string full = head + hex + ".TMP";
    if (PosixWideFromUtf8(full.c_str()).size() >= MAX_PATH) return 0;
    memcpy(name, full.c_str(), full.size() + 1);
    return unique;
  }
  // The multiplier is odd, so process ids that differ in their low 16 bits start at different
  // numbers. Test runs side by side then seldom try the same names.
  if (s.TempCounter == 0) s.TempCounter = (static_cast<uint32_t>(getpid()) * 2654435761u) & 0xFFFFu;
  // Enough rounds to try each 16-bit number once, wherever the counter starts. Number 0 is skipped
  // because a return of 0 means failure.
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    uint32_t number = (s.TempCounter++ & 0xFFFFu);
    if (number == 0) continue;
    snprintf(hex, sizeof hex, "%X", number);
    std::string full = head + hex + ".TMP";
    // Equal to MAX_PATH is already too long, because the NUL needs a place as well.
    if (PosixWideFromUtf8(full.c_str()).size() >= MAX_PATH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // O_EXCL makes the check for an existing file and its creation one step, so two processes
    // cannot both be given the same name.
    int fd = open(ToPosix(full.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      close(fd);
      memcpy(name, full.c_str(), full.size() + 1);
      return number;
    }
    // Only a taken name is worth another number. Any other error, such as a missing folder, would
    // repeat on each round.
    if (errno != EEXIST) {
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

}  // namespace

// Converts to UTF-8, lets TempFileName do the work and converts the result back. name must have
// room for MAX_PATH units.
UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR name) {
  if (path == nullptr || name == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // TempFileName accepts fewer than MAX_PATH UTF-16 units, and a unit takes at most three bytes in
  // UTF-8, so four bytes for each leaves room for the NUL too.
  char made[4 * MAX_PATH];
  // The converted strings are temporaries that live until the end of this whole statement, so the
  // pointers into them hold for the duration of the call. Storing such a pointer in a variable
  // first would leave it dangling.
  UINT result = TempFileName(PosixNameFromWide(path).c_str(),
                                 prefix != nullptr ? PosixUtf8FromWide(prefix).c_str() : nullptr, unique, made);
  if (result == 0) return 0;
  std::u16string wide = PosixWideFromUtf8(made);
  memcpy(name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return result;
}

// For the 8 characters of "C:\a.exe", size 9 returns 8 with the whole path, while size 5 writes
// "C:\a" with a NUL and returns 5. A result equal to size tells the caller to retry with a larger
// buffer.
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
  TScriptState& s = State();
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path = AnsiFormOf(s.ModuleFileName.empty() ? DefaultModuleFileName() : s.ModuleFileName);
  if (size == 0) return 0;
  // Windows cuts a path that does not fit and reports the full buffer size.
  size_t n = path.size() < size ? path.size() : size - 1;
  memcpy(name, path.data(), n);
  name[n] = 0;
  return path.size() < size ? static_cast<DWORD>(n) : size;
}

// Same cutting rule as the ANSI call, with size counted in UTF-16 units instead of bytes.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
  TScriptState& s = State();
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string path = PosixWideFromUtf8((s.ModuleFileName.empty() ? DefaultModuleFileName() : s.ModuleFileName).c_str());
  if (size == 0) return 0;
  size_t n = path.size() < size ? path.size() : size - 1;
  memcpy(name, path.data(), n * sizeof(WCHAR));
  name[n] = 0;
  return path.size() < size ? static_cast<DWORD>(n) : size;
}

// Knows a single library, by its bare name in any case. The returned address is what
// GetProcAddress later compares against to choose the right set of functions.
HMODULE LoadLibraryA(LPCSTR name) {
  TScriptState& s = State();
  if (name == nullptr || s.ShlwapiMissing || strcasecmp(name, "shlwapi.dll") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return &ShlwapiModuleTag;
}

// A null name, which on Windows means the running program itself, fails here like an unknown
// module.
HMODULE GetModuleHandleA(LPCSTR name) {
  TScriptState& s = State();
  if (name == nullptr || s.KernelMissing || strcasecmp(name, "kernel32.dll") != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return &KernelModuleTag;
}

// Counts each lookup, found or not, so a test can check that a caller remembers the result instead
// of asking again.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  TScriptState& s = State();
  ++s.ProcAddressLookups;
  // Comes before the check of MissingFunction, so that script does not reach this function;
  // ScriptShlwapiMissing takes away the whole library instead.
  if (module == &ShlwapiModuleTag && name != nullptr && strcmp(name, "AssocQueryStringW") == 0)
    return AsFarProc(reinterpret_cast<void (*)()>(&StandInAssocQueryString));
  if (module != &KernelModuleTag || name == nullptr || s.MissingFunction == name) return nullptr;
  if (strcmp(name, "CreateToolhelp32Snapshot") == 0)
    return AsFarProc(reinterpret_cast<void (*)()>(&StandInCreateSnapshot));
  // One function serves both names, as the first step of the walk is no different from the later
  // ones.
  if (strcmp(name, "Process32First") == 0 || strcmp(name, "Process32Next") == 0)
    return AsFarProc(reinterpret_cast<void (*)()>(&StandInProcessWalk));
  if (strcmp(name, "SetDefaultDllDirectories") == 0)
    return AsFarProc(reinterpret_cast<void (*)()>(&StandInSetDefaultDllDirectories));
  return nullptr;
}

// On Windows a null path restores the default search order while an empty one removes the current
// directory from it, so the record keeps the two apart.
BOOL SetDllDirectoryA(LPCSTR path) {
  State().Events.push_back("dll-directory");
  State().DllDirectories.push_back(path != nullptr ? path : "<null>");
  return TRUE;
}

// Looks at the variables set through SetEnvironmentVariableW, not at the real environment.
// "<unset>" lets a test tell a missing variable from an empty one.
std::string EnvironmentValue(const std::string& name) {
  auto found = State().Environment.find(name);
  return found != State().Environment.end() ? found->second : "<unset>";
}

// Records the attempt, then decides whether it works, then runs the test's callback. A suspended
// start stops before the callback and expects AssignProcessToJobObject and ResumeThread to follow
// in that order.
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID, LPCWSTR currentDirectory, STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
  TScriptState& s = State();
  s.Events.push_back("start");
  TScriptStart start;
  start.HasApplication = application != nullptr;
  start.Application = application != nullptr ? PosixUtf8FromWide(application) : "";
  start.CommandLine = commandLine != nullptr ? PosixUtf8FromWide(commandLine) : "";
  start.HasCurrentDirectory = currentDirectory != nullptr;
  start.CurrentDirectory = currentDirectory != nullptr ? PosixUtf8FromWide(currentDirectory) : "";
  // Copied at this moment because the caller may change or remove the variables right after the
  // start.
  start.PackageVariable = EnvironmentValue("QUILLBOX_PACKAGE");
  start.DirVariable = EnvironmentValue("QUILLBOX_DIR");
  start.ThroughShell = false;
  start.Suspended = (flags & CREATE_SUSPENDED) != 0;
  start.InJob = false;
  // Comes before the checks below, so failed starts are listed too.
  s.Starts.push_back(start);
  if (startup == nullptr || startup->cb != sizeof(STARTUPINFOW) || info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Like Windows: a program file that is not there cannot be started. Without an application
  // name the program is the command line's first word (quoted, or up to the first blank).
  std::string program = start.Application;
  // For the line "C:\a b\x.exe" -q with its quotes, the program is C:\a b\x.exe. Without quotes
  // the first blank ends it, leaving C:\a, which then fails as a missing file.
  if (application == nullptr) {
    const std::string& line = start.CommandLine;
    size_t end = line[0] == '"' ? line.find('"', 1) : line.find_first_of(" \t");
    // Without a closing quote the rest of the line is the program; without a blank the whole line
    // is. An empty line gives an empty name, which IsRegularFile rejects.
    program = line[0] == '"' ? line.substr(1, end == std::string::npos ? std::string::npos : end - 1)
                             : line.substr(0, end);
  }
  if (s.StartError != 0 || !IsRegularFile(program)) {
    // The scripted error takes precedence over the missing file, so a test can ask for a
    // particular failure without needing a real program.
    SetLastError(s.StartError != 0 ? s.StartError : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  info->hProcess = &ProcessTag;
  info->hThread = &ThreadTag;
  info->dwProcessId = 4242;
  info->dwThreadId = 4243;
  s.Suspended = start.Suspended;
  // Kept for ResumeThread, which passes it to the callback. It is a copy apart from the entry in
  // Starts, so a later change has to be made in both.
  s.Pending = start;
  if (!s.Suspended && s.OnStart) s.OnStart(start);
  return TRUE;
}

// Ends the suspended state and lets the scripted program run. The callback gets Pending, including
// an InJob set since the start.
DWORD ResumeThread(HANDLE thread) {
  TScriptState& s = State();
  s.Events.push_back("resume");
  if (thread != &ThreadTag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  // A process that is already running returns 0 and does not run the callback a second time.
  if (!s.Suspended) return 0;
  // Cleared before the callback, so a wait on the process from inside it finds the process running
  // and does not abort.
  s.Suspended = false;
  if (s.OnStart) s.OnStart(s.Pending);
  return 1;  // the suspend count before the call
}

// The code comes from the script and is not tied to a particular start; it is 0 unless a test sets
// another.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  if (process != &ProcessTag || code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = State().ExitCode;
  return TRUE;
}

// The default is the program's own name in quotes. It is stored on first use, so a module name set
// afterwards no longer changes it.
LPWSTR GetCommandLineW() {
  TScriptState& s = State();
  if (s.CommandLine.empty()) {
    s.CommandLine = "\"" + (s.ModuleFileName.empty() ? DefaultModuleFileName() : s.ModuleFileName) + "\"";
  }
  // The text lives in the state because the caller gets a bare pointer. The next call rebuilds it,
  // which undoes edits made through the pointer and may move the buffer.
  s.WideCommandLine = PosixWideFromUtf8(s.CommandLine.c_str());
  return &s.WideCommandLine[0];
}

// The length without the NUL, or the size needed with it, as GetSystemDirectoryW reports.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  std::u16string wide = PosixWideFromUtf8(State().SystemDirectory.c_str());
  if (wide.size() + 1 > size) return static_cast<UINT>(wide.size() + 1);
  memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<UINT>(wide.size());
}

// A null value removes the variable, whereas an empty one leaves it set to nothing. Names are
// compared exactly, including upper and lower case.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key = PosixUtf8FromWide(name);
  if (value == nullptr) {
    State().Environment.erase(key);
  } else {
    State().Environment[key] = PosixUtf8FromWide(value);
  }
  return TRUE;
}

// What SetEnvironmentVariableW set, else the process's own environment.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  std::string key = name != nullptr ? PosixUtf8FromWide(name) : "";
  auto found = State().Environment.find(key);
  // The value points into the map or the real environment, so it is converted at once and not
  // kept.
  const char* value = found != State().Environment.end() ? found->second.c_str() : getenv(key.c_str());
  if (value == nullptr) {
    SetLastError(203);  // ERROR_ENVVAR_NOT_FOUND
    return 0;
  }
  return CopyOutWide(PosixWideFromUtf8(value), buffer, size);
}

// The process's own current directory, in the backslash form.
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr) return 0;
  return CopyOutWide(PosixWideFromUtf8(ToBackslash(here).c_str()), buffer, size);
}

// The file in the first of path's folders (separated by ';') that holds it.
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  std::string folders = path != nullptr ? PosixUtf8FromWide(path) : "";
  std::string name = fileName != nullptr ? PosixUtf8FromWide(fileName) : "";
  State().Events.push_back("search");
  // For "a;;b" the rounds see "a", an empty folder that is skipped, and "b". start then lands one
  // past the size and ends the loop; an empty list takes one round and finds nothing.
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(';', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = ToBackslash(folders.substr(start, end - start));
    start = end + 1;
    if (folder.empty()) continue;
    if (folder.back() != '\\') folder += '\\';
    if (!IsRegularFile(folder + name)) continue;
    // Callers get no pointer to the file part, even on success, and have to split the path
    // themselves.
    if (filePart != nullptr) *filePart = nullptr;
    return CopyOutWide(PosixWideFromUtf8((folder + name).c_str()), buffer, size);
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

// The settings resource, when a test gives one; every other resource is absent.
int ResourceTag;
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  TScriptState& s = State();
  // A type up to 0xFFFF is a number in pointer form, not text. That check must stay before
  // PosixUtf8FromWide, which would otherwise read from that address.
  bool settings = module == nullptr && name == MAKEINTRESOURCEW(1) && type != nullptr &&
                  reinterpret_cast<uintptr_t>(type) > 0xFFFF && PosixUtf8FromWide(type) == "QUILLBOX";
  if (!settings || !s.HasResource) {
    SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
    return nullptr;
  }
  return &ResourceTag;
}
// Rebuilds the storage on each call, so the pointer holds until the next LoadResource or
// ScriptReset. Five bytes take three units, the last half filled with zero, while SizeofResource
// still reports 5.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  TScriptState& s = State();
  if (module != nullptr || resource != &ResourceTag) return nullptr;
  // Held as UTF-16 units, so the data is 2-byte aligned as a resource's is.
  s.ResourceUnits.assign((s.Resource.size() + 1) / 2, u'\0');
  if (!s.Resource.empty()) memcpy(&s.ResourceUnits[0], s.Resource.data(), s.Resource.size());
  return &s.ResourceUnits[0];
}
// LoadResource already returns the address of the bytes, so locking has nothing to add.
LPVOID LockResource(HGLOBAL data) { return data; }
DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (module != nullptr || resource != &ResourceTag) return 0;
  return static_cast<DWORD>(State().Resource.size());
}

// The scripted words of a code, with the line break the system's messages end with; 0 (and
// ERROR_MR_MID_NOT_FOUND) for a code without words.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
  TScriptState& s = State();
  auto found = s.SystemMessages.find(messageId);
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || found == s.SystemMessages.end()) {
    SetLastError(317);
    return 0;
  }
  std::u16string wide = PosixWideFromUtf8((found->second + "\r\n").c_str());
  // A buffer that is too small gets nothing and the result is 0, unlike the calls that report the
  // size needed. The two characters of the line break count towards the size.
  if (wide.size() + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

// %NAME% becomes the variable's value; a name that is not set, and a '%' without its
// partner, stay as they are. The size needed, NUL included, or what was written with it.
DWORD ExpandEnvironmentStringsW(LPCWSTR sourceWide, LPWSTR target, DWORD size) {
  // Expansion happens in UTF-8 and the size is measured after converting back. The values come
  // from the real environment, not from what SetEnvironmentVariableW set.
  std::string out;
  std::string source = sourceWide != nullptr ? PosixUtf8FromWide(sourceWide) : "";
  const char* p = source.c_str();
  while (*p != 0) {
    const char* close = *p == '%' ? strchr(p + 1, '%') : nullptr;
    if (close == nullptr) {
      out += *p++;
      continue;
    }
    std::string name(p + 1, close);
    const char* value = name.empty() ? nullptr : getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      p = close + 1;
    } else {
      // With A not set and B set to "x", "%A%B%" first puts out "%A", then reads "%B%" from the
      // second '%' and ends as "%Ax". Skipping that '%' would miss B.
      out.append(p, close);  // the second '%' may open the next name
      p = close;
    }
  }
  std::u16string wide = PosixWideFromUtf8(out.c_str());
  // The result includes the NUL and is the same whether or not the text was written, so a caller
  // compares it with size to learn which happened.
  if (wide.size() + 1 <= size && target != nullptr) memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size() + 1);
}

// Gives out an unnamed job; asking for a named one fails just like the scripted failure.
HANDLE CreateJobObjectA(LPSECURITY_ATTRIBUTES, LPCSTR name) {
  TScriptState& s = State();
  s.Events.push_back("job");
  if (s.FailJobCreation || name != nullptr) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return &JobTag;
}

// Belongs between a suspended CreateProcessW and ResumeThread. After the resume the call still
// succeeds, but InJob is recorded as false.
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  TScriptState& s = State();
  s.Events.push_back("assign");
  if (job != &JobTag || process != &ProcessTag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s.FailJobAssignment) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only a process that has not run yet takes all of its children into the job.
  s.Pending.InJob = s.Suspended;
  // The test reads the start from this list, while the callback gets Pending, so both must carry
  // the same InJob.
  if (!s.Starts.empty()) s.Starts.back().InJob = s.Suspended;
  return TRUE;
}

BOOL QueryInformationJobObject(HANDLE job, int infoClass, LPVOID info, DWORD size, LPDWORD returned) {
  TScriptState& s = State();
  s.Events.push_back("job-query");
  // With JobActive {2, 0} the queries see 2, 0, 0. The entry is used up even when the arguments
  // turn out to be wrong.
  int32_t active = s.JobActive.empty() ? 0 : s.JobActive[std::min(s.JobActiveUsed, s.JobActive.size() - 1)];
  if (s.JobActiveUsed < s.JobActive.size()) ++s.JobActiveUsed;
  if (job != &JobTag || infoClass != JobObjectBasicAccountingInformation || info == nullptr ||
      size != sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) || active < 0) {
    SetLastError(job != &JobTag ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION record{};
  // One more than the active ones, so the job shows a process that has already ended even when
  // none is active.
  record.TotalProcesses = static_cast<DWORD>(active) + 1;
  record.ActiveProcesses = static_cast<DWORD>(active);
  record.TotalTerminatedProcesses = 0;
  // info has no type and may not be aligned for the record, so the finished record is copied in as
  // bytes.
  memcpy(info, &record, sizeof record);
  if (returned != nullptr) *returned = sizeof record;
  return TRUE;
}

// Every request with a valid structure is listed in ShellStarts; one that succeeds also enters
// Starts, marked ThroughShell. The callback runs before this returns, since a shell start cannot
// be suspended.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  TScriptState& s = State();
  s.Events.push_back("shell");
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TScriptShellStart record{info->fMask,
                           info->lpVerb != nullptr ? PosixUtf8FromWide(info->lpVerb) : "<null>",
                           info->lpFile != nullptr ? PosixUtf8FromWide(info->lpFile) : "",
                           info->lpParameters != nullptr ? PosixUtf8FromWide(info->lpParameters) : "",
                           info->lpDirectory != nullptr,
                           info->lpDirectory != nullptr ? PosixUtf8FromWide(info->lpDirectory) : "",
                           info->nShow};
  s.ShellStarts.push_back(record);
  // Cleared first, so that neither a failure nor a call without SEE_MASK_NOCLOSEPROCESS leaves an
  // old handle for the caller to wait on.
  info->hProcess = nullptr;
  if (s.ShellError != 0 || !IsRegularFile(record.File)) {
    // hInstApp follows the old rule that values up to 32 mean failure and larger ones success, for
    // callers that look there instead of at the return value.
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(2));
    SetLastError(s.ShellError != 0 ? s.ShellError : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(42));
  if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) info->hProcess = &ProcessTag;
  TScriptStart start;
  start.HasApplication = true;
  start.Application = record.File;
  start.CommandLine = record.Parameters;
  start.HasCurrentDirectory = record.HasDirectory;
  start.CurrentDirectory = record.Directory;
  start.PackageVariable = EnvironmentValue("QUILLBOX_PACKAGE");
  start.DirVariable = EnvironmentValue("QUILLBOX_DIR");
  start.ThroughShell = true;
  s.Starts.push_back(start);
  if (s.OnStart) s.OnStart(start);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  DWORD threadResult = 0;
  if (PosixWaitThread(object, milliseconds, threadResult)) return threadResult;
  State().Events.push_back("wait");
  if (object == &ProcessTag && State().Suspended) {
    fprintf(stderr, "WaitForSingleObject on a process that was never resumed: the wait does not end\n");
    abort();
  }
  if (object != &ProcessTag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;  // WAIT_FAILED
  }
  return 0;  // WAIT_OBJECT_0: the scripted process has always ended
}

// Does not pause; the time asked for is only noted, so tests of long waits stay quick.
void Sleep(DWORD milliseconds) {
  TScriptState& s = State();
  s.Events.push_back("sleep");
  s.Sleeps.push_back(milliseconds);
  // The check follows the push, so exactly SleepLimit calls pass and the next one aborts.
  if (s.Sleeps.size() > SleepLimit) {
    fprintf(stderr, "Sleep called more than %zu times: the wait does not end\n", SleepLimit);
    abort();
  }
}

// Returns the next scripted answer as it is, without checking that the box has such a button.
int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  TScriptState& s = State();
  s.Events.push_back("box");
  s.Boxes.push_back(TScriptBox{text != nullptr ? PosixUtf8FromWide(text) : "",
                               caption != nullptr ? PosixUtf8FromWide(caption) : "", type});
  if (s.AnswersUsed < s.Answers.size()) return s.Answers[s.AnswersUsed++];
  // The low four bits of type hold the set of buttons. Masking drops icon and other flags, so a
  // Yes/No box with a warning icon still answers Yes; all other boxes answer OK.
  return (type & 0xFu) == MB_YESNO ? IDYES : IDOK;
}

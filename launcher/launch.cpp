// The launch sequence: the program's whole visible behaviour. It makes a private directory in
// the user's temporary directory, opens its own executable as the package, asks when the
// package says so, extracts, starts the launch entry (a program directly, a batch file through
// the system's command processor, a document by the command its association gives, through
// the shell when it needs elevation) with the package's own arguments, waits for it and for
// every process it started, removes the private directory with all that is in it, after a
// failure too, and ends with the program's exit code or a fixed code of its own. Every failure
// ends in a message box of its own; the engine's message is never shown. Paths are UTF-8, as
// the engine's names are: the temporary directory, the private one and the package's own path
// come from the wide functions and reach the file system through sys/, so that any folder
// name works, whatever the ANSI code page.
#include "launcher/launch.h"

#include "launcher/cache.h"
#include "launcher/census.h"
#include "launcher/private_folder.h"
#include "launcher/progress_window.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sys/file_utils.h"
#include "sys/text.h"
#include "sys/wide_path.h"

// Older mingw headers lack it.
#ifndef ERROR_ELEVATION_REQUIRED
#define ERROR_ELEVATION_REQUIRED 740
#endif

namespace {

constexpr int32_t PathBufferSize = 512;
constexpr UINT StyleError = MB_OK | MB_ICONHAND;
constexpr UINT StyleQuestion = MB_YESNO | MB_ICONQUESTION;
static_assert(StyleError == 0x10 && StyleQuestion == 0x24, "the boxes' styles");

// The command line holds the program (512 bytes), the private directory (512 and a
// backslash), one entry name (below 512), quotes and blanks; what the association's command
// and the package's own arguments add may not fit, and then the program is not started.
static_assert(TextCapacity > 3 * PathBufferSize + 16, "paths and the command line around them fit a TText");

#ifdef _WIN32
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes on 32-bit Windows");
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == 48, "the accounting record of a job");
#endif

// The shell's association query, looked up in the system's shlwapi when a document is to be
// opened (the flags and the string kind are enumerations of 32 bits).
typedef HRESULT(WINAPI* TAssocQueryString)(DWORD flags, DWORD what, LPCSTR association, LPCSTR extra, LPSTR out,
                                           DWORD* size);
constexpr DWORD AssocFlagsNone = 0;
constexpr DWORD AssocCommand = 1;  // ASSOCSTR_COMMAND: the verb's whole command line

// The temporary directory and the private one are at most MAX_PATH UTF-16 units (the system's
// limit for GetTempPathW and GetTempFileNameW), so at most three UTF-8 bytes per unit.
constexpr int32_t TempBufferSize = 3 * MAX_PATH + 1;

struct TLaunchRun {
  WCHAR WidePath[PathBufferSize];   // the module's or the temporary directory's own path
  WCHAR WideName[MAX_PATH];         // the private directory's name as the system made it
  char TempPath[TempBufferSize];    // the temporary directory in UTF-8, later FindExecutableA's
  char TempName[TempBufferSize];    // the private directory in UTF-8, without a trailing backslash
  TText TempDir;                    // TempName with its trailing backslash
  TText LaunchPath;
  TText AssociatedProgram;          // FindExecutableA's program, or the command processor
  TText CommandLine;
  TText Scratch;                    // the question's text, the extension, the package path
  char Resolved[TextCapacity];      // the system's full path, for the inside test
  char Association[TextCapacity];   // the association's command as the registry has it
  char Expanded[TextCapacity];      // the same with its environment variables expanded
  bool PackageOpen;                 // ClosePackage is due
  HANDLE Marker;                    // the private directory's marker; null without one
  char CacheRoot[TextCapacity];     // the user's local application data, in UTF-8
  TCacheRun Cache;
  const char* Application;          // CreateProcessA's program; null: the command line's first word
  STARTUPINFOA StartInfo;
  PROCESS_INFORMATION ProcessInfo;
  SHELLEXECUTEINFOA ShellInfo;
  HANDLE Process;                   // the started program, however it was started
  HANDLE Job;                       // holds the program and all it starts; null without one
  bool InJob;                       // the program was assigned before it ran
  int32_t ProcessesBefore;
};

TLaunchRun Run;

uint32_t ShowError(uint32_t code, const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, StyleError);
  return code;
}

// TempDir + the entry's directory part + its file-name part (empty for folders), in the
// stored spelling the engine writes them with; false when the path does not fit (a cut one
// would name another file).
bool BuildEntryPath(int32_t index, TText& path) {
  TextClear(path);
  return TextAppend(path, Run.TempDir.Chars, Run.TempDir.Length) && TextAppendZ(path, EntryDirectory(index)) &&
         TextAppendZ(path, EntryFileName(index)) && path.Length < TextCapacity - 1;
}

void AppendQuoted(TText& text, const TText& path) {
  TextAppendZ(text, "\"");
  TextAppend(text, path.Chars, path.Length);
  TextAppendZ(text, "\"");
}

// True when path, resolved by the system the way a file call would resolve it, names
// something strictly below the private directory. Names from the package may climb out
// ("..\"), be rooted or name a drive; the program started must be one this run extracted.
bool LiesInsidePrivateDirectory(const TText& path) {
  if (!ResolveFullPath(path.Chars, Run.Resolved, TextCapacity)) return false;
  if (CStrLength(Run.Resolved, TextCapacity) <= Run.TempDir.Length) return false;
  for (int32_t i = 0; i < Run.TempDir.Length; ++i) {
    if (Run.Resolved[i] != Run.TempDir.Chars[i]) return false;
  }
  return true;
}

// The temporary directory, in UTF-8 for the engine and every later call. Any name converts:
// UTF-8 holds every character, so no short (8.3) form is needed whatever the code page.
bool FindTemporaryDirectory() {
  DWORD length = GetTempPathW(PathBufferSize, Run.WidePath);
  return length > 0 && length < static_cast<DWORD>(PathBufferSize) && WideToUtf8(Run.WidePath, Run.TempPath, TempBufferSize);
}

// The private directory's name: a new file name that the system reserves in the temporary
// directory (the directory takes its place), in UTF-8.
bool ReserveTemporaryName() {
  static const WCHAR Prefix[] = {'Q', 'V', 'Z', 0};
  return GetTempFileNameW(Run.WidePath, Prefix, 0, Run.WideName) != 0 &&
         WideToUtf8(Run.WideName, Run.TempName, TempBufferSize);
}

bool UserAgreesToLaunch() {
  TextClear(Run.Scratch);
  TextAppendZ(Run.Scratch, EntryFileName(Engine.PackageSettings.LaunchIndex));
  TextAppendZ(Run.Scratch, " will be extracted and launched!\r\rContinue?");
  return MessageBoxA(nullptr, Run.Scratch.Chars, "Torvanel Quillbox", StyleQuestion) == IDYES;
}

// Opens this program's own file as the package and builds LaunchPath; false for a damaged
// package. A launch index past the last entry (or a package with no entries) is damaged, and
// so is a launch name that leads out of the private directory: the program started must be
// one that this run extracted. Both are checked before the question and the extraction.
// The file is opened by its wide name; its UTF-8 one only names it in the engine's messages.
bool OpenOwnPackage() {
  GetModuleFileNameW(nullptr, Run.WidePath, PathBufferSize);
  if (!WideToUtf8(Run.WidePath, Run.Scratch.Chars, TextCapacity)) Run.Scratch.Chars[0] = 0;
  HANDLE package = CreateFileW(Run.WidePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (OpenPackageHandle(package, Run.Scratch.Chars) != 0) return false;
  Run.PackageOpen = true;
  if (Engine.PackageSettings.LaunchIndex >= EntryCount()) return false;
  return BuildEntryPath(Engine.PackageSettings.LaunchIndex, Run.LaunchPath) &&
         LiesInsidePrivateDirectory(Run.LaunchPath);
}

// 0 when every entry became its file below target (which ends with a backslash); otherwise
// the run's exit code, after the box when report says so. The engine passes over an entry
// whose data fails its check (counted as damaged) without a status; that is a failed
// extraction too, or the program would start without a file it was packed with. Encrypted
// entries, skipped because the launcher has no password, are not damage. A long extraction
// shows its progress window, whose Cancel stops the run (status 22, the only way a launcher
// without exceptions gets it): the user asked for that, so no box, and the code of the
// answer No.
uint32_t ExtractInto(const char* target, bool report) {
  ProgressWindowBegin(Engine.PackagePath.Chars, EntriesTotalSize());
  EngineStatus status = ExtractEntries(target, "", true, false, true, false, ProgressWindowStep);
  ProgressWindowEnd();
  if (status == StatusProgressFailed) return ExitCancelled;
  if (status != StatusOk || Engine.EntriesDamaged != 0) {
    return report ? ShowError(ExitCannotUnpack, "Cannot unpack the package!", "Error extracting!") : ExitCannotUnpack;
  }
  return 0;
}

uint32_t ExtractEverything() { return ExtractInto(Run.TempDir.Chars, true); }

// The private directory's marker, held until the clean-up, so that a later launcher can tell
// this folder from one whose launcher was killed. A package with an entry of the marker's
// name gets none (its folder is then never taken for abandoned).
void HoldPrivateMarker() {
  Run.Marker = nullptr;
  if (PackageHasMarkerName()) return;
  HANDLE marker = CreateMarker(Run.TempName);
  if (marker != INVALID_HANDLE_VALUE) Run.Marker = marker;
}

// The private directories of earlier runs in the temporary directory whose launcher is gone.
void RemoveAbandonedPrivateDirectories() {
  const char* name = Run.TempName;
  for (const char* p = Run.TempName; *p != 0; ++p) {
    if (*p == '\\') name = p + 1;
  }
  RemoveAbandonedFolders(Run.TempPath, "QVZ*.tmp", name);
}

// The cache's place: the user's local application data, as a full path in UTF-8 (false where
// it has none).
bool FindCacheRoot() {
  static const WCHAR Name[] = {'L', 'O', 'C', 'A', 'L', 'A', 'P', 'P', 'D', 'A', 'T', 'A', 0};
  DWORD length = GetEnvironmentVariableW(Name, Run.WidePath, PathBufferSize);
  if (length == 0 || length >= static_cast<DWORD>(PathBufferSize)) return false;
  // In the system's full form, which the inside test compares the launch path with.
  if (!WideToUtf8(Run.WidePath, Run.Scratch.Chars, TextCapacity) ||
      !ResolveFullPath(Run.Scratch.Chars, Run.CacheRoot, TextCapacity)) {
    return false;
  }
  return true;
}

// The title of the package's cache folder: the launch entry's name without its extension.
TCacheState OpenPackageCache() {
  if (!FindCacheRoot()) return CacheOff;
  TextAssignZ(Run.Scratch, EntryFileName(Engine.PackageSettings.LaunchIndex));
  int32_t extension = CStrLength(EntryExtension(Engine.PackageSettings.LaunchIndex), TextCapacity);
  if (extension > 0 && extension < Run.Scratch.Length) Run.Scratch.Length -= extension + 1;
  Run.Scratch.Chars[Run.Scratch.Length] = 0;
  TText title;
  TitleFolderName(Run.Scratch.Chars, "Package", title);
  return OpenCache(Run.Cache, Run.CacheRoot, title.Chars);
}

// The directory the program is started from, with its trailing backslash, and the launch
// path in it; false when the launch path does not lie inside.
bool StartFrom(const char* folder) {
  TextAssignZ(Run.TempDir, folder);
  if (Run.TempDir.Length > 0 && Run.TempDir.Chars[Run.TempDir.Length - 1] != '\\') TextAppendZ(Run.TempDir, "\\");
  BuildEntryPath(Engine.PackageSettings.LaunchIndex, Run.LaunchPath);
  return LiesInsidePrivateDirectory(Run.LaunchPath);
}

// The cache folder becomes the directory the program is started from; where it cannot, the
// private directory stays that.
bool UseCacheFolder() {
  if (StartFrom(Run.Cache.Folder.Chars)) return true;
  StartFrom(Run.TempName);
  return false;
}

// A cached package's first run: the unpacking into the staging folder and its commit.
// CacheReady when the program may start from the cache folder; ExitCancelled in code when
// the progress window's Cancel stopped it. A failure turns the cache off and is reported by
// the private directory's extraction, which meets it too.
TCacheState FillCache(uint32_t& code) {
  TextAssignZ(Run.Scratch, Run.Cache.Staging);
  TextAppendZ(Run.Scratch, "\\");
  code = ExtractInto(Run.Scratch.Chars, false);
  if (code == 0) return CommitCache(Run.Cache);
  DiscardStaging(Run.Cache);
  return CacheOff;
}

// Windows' own rule for the program name at the start of a command line: a quoted name runs
// to the next quote, any other to the first blank or tab. Returns where the arguments begin,
// past the blanks and tabs behind the name; name (when given) gets the name without quotes.
const char* SplitProgramName(const char* line, TText* name) {
  const char* p = line;
  char end = *p == '"' ? *p++ : ' ';
  const char* start = p;
  while (*p != 0 && *p != end && (end == '"' || *p != '\t')) ++p;
  if (name != nullptr) {
    TextClear(*name);
    TextAppend(*name, start, static_cast<int32_t>(p - start));
  }
  if (*p == '"') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The entry's extension is in its stored letter case; extension is in upper case.
bool LaunchExtensionIs(const char* extension) {
  int32_t i = 0;
  for (; i < Run.Scratch.Length; ++i) {
    char c = Run.Scratch.Chars[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    if (extension[i] == 0 || c != extension[i]) return false;
  }
  return extension[i] == 0;
}

// The command that the shell runs to open the document, with the document in it: the
// association's command for "open" from the system's shlwapi, its environment variables
// expanded (before the document goes in, so that nothing in the document's path is ever
// expanded), %1 and %L replaced by the document's path, quoted unless the command quotes it,
// and every other placeholder (%*, %2 and on, %I, %D...) dropped. False when the association
// gives no command: the shell would then ask for a program, and FindExecutableA is asked.
bool AppendAssociationCommand() {
  HMODULE shlwapi = LoadLibraryA("shlwapi.dll");
  FARPROC found = shlwapi != nullptr ? GetProcAddress(shlwapi, "AssocQueryStringA") : nullptr;
  if (found == nullptr) return false;
  TextClear(Run.Scratch);
  TextAppendZ(Run.Scratch, ".");
  TextAppendZ(Run.Scratch, EntryExtension(Engine.PackageSettings.LaunchIndex));
  DWORD size = TextCapacity;
  if (reinterpret_cast<TAssocQueryString>(reinterpret_cast<void (*)()>(found))(
          AssocFlagsNone, AssocCommand, Run.Scratch.Chars, "open", Run.Association, &size) != S_OK ||
      Run.Association[0] == 0) {
    return false;
  }
  DWORD expanded = ExpandEnvironmentStringsA(Run.Association, Run.Expanded, TextCapacity);
  if (expanded == 0 || expanded > static_cast<DWORD>(TextCapacity)) return false;
  bool quoted = false;
  for (const char* p = Run.Expanded; *p != 0; ++p) {
    if (*p == '"') quoted = !quoted;
    char placeholder = static_cast<char>(p[1] | 0x20);  // letters in lower case
    bool isPlaceholder = *p == '%' && ((placeholder >= '0' && placeholder <= '9') || placeholder == '*' ||
                                       (placeholder >= 'a' && placeholder <= 'z'));
    if (!isPlaceholder) {
      TextAppend(Run.CommandLine, p, 1);
      continue;
    }
    ++p;
    if (placeholder != '1' && placeholder != 'l') continue;
    if (quoted) {
      TextAppend(Run.CommandLine, Run.LaunchPath.Chars, Run.LaunchPath.Length);
    } else {
      AppendQuoted(Run.CommandLine, Run.LaunchPath);
    }
  }
  return true;
}

// Builds CommandLine and Application; false when the launch entry has no associated program.
// Paths are quoted, so blanks in the temporary directory keep them whole, and where the
// program is known it is named as the application too, so the system never searches for a
// differently split name. Everything on the package's own command line after its program
// name goes behind, unchanged.
bool PrepareCommandLine() {
  TextClear(Run.CommandLine);
  TextAssignZ(Run.Scratch, EntryExtension(Engine.PackageSettings.LaunchIndex));
  bool batch = LaunchExtensionIs("BAT") || LaunchExtensionIs("CMD");
  if (LaunchExtensionIs("EXE") || LaunchExtensionIs("COM")) {
    AppendQuoted(Run.CommandLine, Run.LaunchPath);
    Run.Application = Run.LaunchPath.Chars;
  } else if (batch) {
    // A batch file is no program: the system's command processor runs it, never one from
    // the current folder. cmd takes the text between the first and the last quote of what
    // follows /c as the command, so the batch file's own quotes survive.
    GetSystemDirectoryA(Run.TempPath, PathBufferSize);
    TextAssignZ(Run.AssociatedProgram, Run.TempPath);
    TextAppendZ(Run.AssociatedProgram, "\\cmd.exe");
    AppendQuoted(Run.CommandLine, Run.AssociatedProgram);
    TextAppendZ(Run.CommandLine, " /c \"");
    AppendQuoted(Run.CommandLine, Run.LaunchPath);
    Run.Application = Run.AssociatedProgram.Chars;
  } else if (AppendAssociationCommand()) {
    Run.Application = nullptr;
  } else {
    HINSTANCE found = FindExecutableA(Run.LaunchPath.Chars, "", Run.TempPath);
    if (reinterpret_cast<intptr_t>(found) <= 32) return false;
    TextAssignZ(Run.AssociatedProgram, Run.TempPath);
    AppendQuoted(Run.CommandLine, Run.AssociatedProgram);
    TextAppendZ(Run.CommandLine, " ");
    AppendQuoted(Run.CommandLine, Run.LaunchPath);
    Run.Application = Run.AssociatedProgram.Chars;
  }
  const char* arguments = SplitProgramName(GetCommandLineA(), nullptr);
  if (*arguments != 0) {
    TextAppendZ(Run.CommandLine, " ");
    TextAppendZ(Run.CommandLine, arguments);
  }
  if (batch) TextAppendZ(Run.CommandLine, "\"");
  return true;
}

// A program whose manifest asks for administrator rights (or that the installer detection
// takes for a setup program) cannot be created by a program without them; the shell can start
// it, after asking the user. The same program, the same arguments. It runs outside the job.
bool StartThroughShell() {
  SHELLEXECUTEINFOA& info = Run.ShellInfo;
  info.cbSize = sizeof info;
  // Our own box follows a failure: the shell shows none.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = "open";
  info.lpParameters = SplitProgramName(Run.CommandLine.Chars, &Run.Scratch);
  info.lpFile = Run.Scratch.Chars;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExA(&info)) return false;
  Run.Process = info.hProcess;
  return true;
}

// Starts the program: suspended and given to a job made for it, so that every process it
// starts is in the job too, then resumed; without a job (none can be made, or this launcher
// runs in a job that allows no other) it simply runs. The census is taken first in any case,
// for the wait that has no job. ExitCancelled when the user refused the rights the program
// asked for, ExitCannotStart after its box, 0 once it runs.
uint32_t Start() {
  Run.StartInfo.cb = sizeof Run.StartInfo;
  Run.Job = CreateJobObjectA(nullptr, nullptr);
  // Taken before the process exists, so that everything it starts counts as extra.
  Run.ProcessesBefore = CountProcesses();
  DWORD flags = Run.Job != nullptr ? CREATE_SUSPENDED : 0;
  if (CreateProcessA(Run.Application, Run.CommandLine.Chars, nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                     &Run.StartInfo, &Run.ProcessInfo)) {
    Run.Process = Run.ProcessInfo.hProcess;
    Run.InJob = Run.Job != nullptr && AssignProcessToJobObject(Run.Job, Run.Process);
    if (flags != 0) ResumeThread(Run.ProcessInfo.hThread);
    return 0;
  }
  if (GetLastError() == ERROR_ELEVATION_REQUIRED) {
    if (StartThroughShell()) return 0;
    if (GetLastError() == ERROR_CANCELLED) return ExitCancelled;
  }
  // A damaged or non-Windows program, or a launch entry that was not extracted (encrypted).
  return ShowError(ExitCannotStart, "Cannot start the program!", "Error!");
}

// Starts the launch entry and waits for it and for what it started; the program's exit code,
// or the code of the launcher's own failure.
uint32_t LaunchAndWait() {
  if (!PrepareCommandLine()) {
    return ShowError(ExitNoAssociatedProgram, "Cannot find the associated program!", "Error!");
  }
  // A command line cut at the capacity would start the program with other arguments than the
  // package was given: then it is not started at all.
  if (Run.CommandLine.Length >= TextCapacity - 1) {
    return ShowError(ExitCannotStart, "Cannot start the program!", "Error!");
  }
  uint32_t failure = Start();
  if (failure != 0) return failure;
  WaitForSingleObject(Run.Process, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(Run.Process, &exitCode);
  if (Run.InJob) {
    WaitForEmptyJob(Run.Job, Run.ProcessesBefore);
  } else {
    WaitForProcessesToSettle(Run.ProcessesBefore);
  }
  return exitCode;
}

}  // namespace

uint32_t RunLaunchSequence() {
  FillBytes(&Run, 0, sizeof Run);
  Run.Cache.Marker = INVALID_HANDLE_VALUE;

  if (!FindTemporaryDirectory() || !ReserveTemporaryName()) {
    return ShowError(ExitTemporaryDirectory, "Cannot get temp file name", "Error");
  }
  TextAppend(Run.TempDir, Run.TempName, CStrLength(Run.TempName, TempBufferSize));
  // The system made a file of that name to reserve it; the directory takes its place.
  DeleteFilePath(Run.TempName);
  if (!MakeDirectoryPath(Run.TempName)) {
    return ShowError(ExitTemporaryDirectory, "Cannot create the temporary directory", "Error");
  }
  if (Run.TempDir.Length > 0 && Run.TempDir.Chars[Run.TempDir.Length - 1] != '\\') TextAppendZ(Run.TempDir, "\\");

  RemoveAbandonedPrivateDirectories();

  uint32_t exitCode = ExitCancelled;
  if (!OpenOwnPackage()) {
    exitCode = ShowError(ExitCannotOpen, "The package structure is damaged", "Cannot open the package");
  } else {
    HoldPrivateMarker();
    // The question only when the files are not ready: a cached package asks on its first run.
    TCacheState cache = Engine.PackageSettings.Cache ? OpenPackageCache() : CacheOff;
    uint32_t code = 0;
    if (cache != CacheReady && Engine.PackageSettings.ConfirmLaunch && !UserAgreesToLaunch()) {
      // Refused: nothing was extracted.
      if (cache == CacheUnpack) DiscardStaging(Run.Cache);
    } else {
      if (cache == CacheUnpack) cache = FillCache(code);
      if (code != ExitCancelled) {
        // The cache folder when it is ready and holds the launch path, else the private one.
        exitCode = cache == CacheReady && UseCacheFolder() ? 0 : ExtractEverything();
        if (exitCode == 0) exitCode = LaunchAndWait();
      }
    }
  }
  // The cache stays as it is; only its marker is let go.
  CloseCache(Run.Cache);
  if (Run.Marker != nullptr) CloseHandle(Run.Marker);
  // Everything below the private directory goes, whatever made it: the entries, the folders
  // their names made, and what the program wrote beside itself. Files still held open stay.
  RemoveDirectoryTree(Run.TempName);
  if (Run.PackageOpen) ClosePackage();
  return exitCode;
}

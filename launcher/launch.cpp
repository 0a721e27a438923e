// The launch sequence: the program's whole visible behaviour. It reads the package's launch
// settings, makes a private directory in the user's temporary directory, opens its own
// executable as the package, asks when the package says so (its own question under its own
// title), extracts, starts the launch entry (a program directly, a batch file through the
// system's command processor, a document by the command its association gives and the
// program the shell resolves for it, through the shell when it needs elevation) with the
// package's arguments, waits for it and for every process it started, removes the private
// directory with all that is in it, after a failure too, and ends with the program's exit
// code or a fixed code of its own. Every failure ends in a box of its own that names the file
// concerned and the system's reason; the engine's message is never shown. Paths are UTF-8,
// as the engine's names are: the temporary directory, the private one and the package's own
// path come from the wide functions and reach the file system through sys/; the boxes, the
// progress window and the process start take UTF-16, so any name and text works, whatever
// the ANSI code page.
#include "launcher/launch.h"

#include "launcher/cache.h"
#include "launcher/census.h"
#include "launcher/extract_team.h"
#include "launcher/launch_settings.h"
#include "launcher/private_folder.h"
#include "launcher/progress_window.h"
#include "launcher/settings_format.h"
#include "launcher/wide_text.h"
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

// The command line holds the program (512 units), the private directory (512 and a
// backslash), one entry name (below 512), quotes and blanks, and the settings' arguments (at
// most SettingsTextLimit); what the association's command and the package's own arguments
// add may not fit, and then the program is not started.
static_assert(WideCapacity > 3 * PathBufferSize + SettingsTextLimit + 16, "a command line fits a TWideText");
static_assert(TextCapacity > 2 * PathBufferSize + 16, "the launch path fits a TText");

#ifdef _WIN32
static_assert(sizeof(STARTUPINFOW) == 68, "STARTUPINFOW is 68 bytes on 32-bit Windows");
static_assert(sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION) == 48, "the accounting record of a job");
#endif

// The shell's association query, looked up in the system's shlwapi when a document is to be
// opened (the flags and the string kind are enumerations of 32 bits).
typedef HRESULT(WINAPI* TAssocQueryString)(DWORD flags, DWORD what, LPCWSTR association, LPCWSTR extra, LPWSTR out,
                                           DWORD* size);
constexpr DWORD AssocFlagsNone = 0;
constexpr DWORD AssocCommand = 1;     // ASSOCSTR_COMMAND: the verb's whole command line
constexpr DWORD AssocExecutable = 2;  // ASSOCSTR_EXECUTABLE: its program, found by the shell
// What a failure box says when the launch entry is there in the package but not on disk
// because the launcher, which has no password, could not decrypt it.
constexpr DWORD ReasonEncrypted = 0xFFFFFFFFu;
constexpr DWORD ReasonCapacity = 1024;  // the longest of the system's messages is far shorter

// The temporary directory and the private one are at most MAX_PATH UTF-16 units (the system's
// limit for GetTempPathW and GetTempFileNameW), so at most three UTF-8 bytes per unit.
constexpr int32_t TempBufferSize = 3 * MAX_PATH + 1;

struct TLaunchRun {
  WCHAR WidePath[PathBufferSize];   // the temporary directory's own path
  WCHAR WideName[MAX_PATH];         // the private directory's name as the system made it
  WCHAR PackagePath[PathBufferSize];  // the package's own full path, for the program's environment
  WCHAR TitleSource[PathBufferSize];  // the same, cut to the file name for the default title
  char TempPath[TempBufferSize];    // the temporary directory in UTF-8
  char TempName[TempBufferSize];    // the private directory in UTF-8, without a trailing backslash
  TText TempDir;                    // TempName with its trailing backslash
  TText LaunchPath;
  TText Scratch;                    // the package path in UTF-8
  char Resolved[TextCapacity];      // the system's full path, for the inside test
  TLaunchSettings Settings;
  TWideText Box;                    // a box's text
  TWideText Name;                   // the file a failure box names
  TWideText WideLaunchPath;         // LaunchPath for the wide calls
  TWideText Program;                // CreateProcessW's program: always a full path
  TWideText CommandLine;
  TWideText Folder;                 // the launch entry's own folder; then the private directory
  TWideText Extension;              // ".EXT" of a document, for the association's queries
  WCHAR Association[TextCapacity];  // the association's command as the registry has it
  WCHAR Expanded[TextCapacity];     // the same with its environment variables expanded
  WCHAR Reason[ReasonCapacity];     // the system's words for a failure
  DWORD AssociationError;           // why the association gave no program
  bool PackageOpen;                 // ClosePackage is due
  HANDLE Marker;                    // the private directory's marker; null without one
  char CacheRoot[TextCapacity];     // the user's local application data, in UTF-8
  TCacheRun Cache;
  const char* UnpackedDir;          // where the program starts from: TempName or the cache folder
  STARTUPINFOW StartInfo;
  PROCESS_INFORMATION ProcessInfo;
  SHELLEXECUTEINFOW ShellInfo;
  HANDLE Process;                   // the started program, however it was started
  HANDLE Job;                       // holds the program and all it starts; null without one
  bool InJob;                       // the program was assigned before it ran
  int32_t ProcessesBefore;
};

TLaunchRun Run;
// The launcher's one engine, a static instance like the run's own state: started and
// finalised around each launch sequence.
EngineState Engine;

// The system's words for error in the user's language, without the line break they end
// with, and with the file where they have a place for it ("%1 is not a valid Win32
// application."); the code in digits where the system has no words for it. The words are
// fetched without their inserts filled, so that no message can ask for arguments not given.
void AppendReason(TWideText& text, DWORD error, const WCHAR* file) {
  if (error == ReasonEncrypted) {
    WideAppendAscii(text, "it is encrypted, and a package has no password to decrypt it");
    return;
  }
  WCHAR* words = Run.Reason;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, words,
                                ReasonCapacity, nullptr);
  while (length > 0 && (words[length - 1] == '\r' || words[length - 1] == '\n' || words[length - 1] == ' ')) --length;
  if (length == 0) {
    WideAppendAscii(text, "error ");
    WideAppendNumber(text, error);
    return;
  }
  for (DWORD i = 0; i < length; ++i) {
    if (words[i] == '%' && i + 1 < length && words[i + 1] == '1') {
      WideAppendZ(text, file);
      ++i;
    } else {
      WideAppend(text, words + i, 1);
    }
  }
}

// A failure box, captioned with the package's title: the sentence that says what failed,
// then on a line of its own the file concerned and (error not 0) the system's reason.
uint32_t ShowFailure(uint32_t code, const char* sentence, const WCHAR* file, DWORD error) {
  WideClear(Run.Box);
  WideAppendAscii(Run.Box, sentence);
  if (file != nullptr) {
    WideAppendAscii(Run.Box, "\n");
    WideAppendZ(Run.Box, file);
    if (error != 0) {
      WideAppendAscii(Run.Box, ": ");
      AppendReason(Run.Box, error, file);
    }
  }
  MessageBoxW(nullptr, Run.Box.Chars, Run.Settings.Title, StyleError);
  return code;
}

// An 8-bit name as the file of a failure box.
const WCHAR* BoxName(const char* narrow) {
  WideClear(Run.Name);
  WideAppendNarrow(Run.Name, narrow);
  return Run.Name.Chars;
}

// TempDir + the entry's directory part + its file-name part (empty for folders), in the
// stored spelling the engine writes them with; false when the path does not fit (a cut one
// would name another file).
bool BuildEntryPath(int32_t index, TText& path) {
  TextClear(path);
  return TextAppend(path, Run.TempDir.Chars, Run.TempDir.Length) && TextAppendZ(path, EntryDirectory(Engine, index)) &&
         TextAppendZ(path, EntryFileName(Engine, index)) && path.Length < TextCapacity - 1;
}

void AppendQuoted(TWideText& text, const TWideText& path) {
  WideAppendAscii(text, "\"");
  WideAppend(text, path.Chars, path.Length);
  WideAppendAscii(text, "\"");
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

// The package's own question, or the standard one about the launch entry.
bool UserAgreesToLaunch() {
  WideClear(Run.Box);
  if (Run.Settings.Prompt[0] != 0) {
    WideAppendZ(Run.Box, Run.Settings.Prompt);
  } else {
    WideAppendNarrow(Run.Box, EntryFileName(Engine, Engine.Package.PackageSettings.LaunchIndex));
    WideAppendAscii(Run.Box, " will be extracted and launched!\r\rContinue?");
  }
  return MessageBoxW(nullptr, Run.Box.Chars, Run.Settings.Title, StyleQuestion) == IDYES;
}

// Opens this program's own file as the package and builds LaunchPath; false for a damaged
// package. A launch index past the last entry (or a package with no entries) is damaged, so
// is a folder as the launch entry (nothing could be started), and so is a launch name that
// leads out of the private directory: the program started must be one that this run
// extracted. All are checked before the question and the extraction, as `quillbox test`
// checks them.
// The file is opened by its wide name; its UTF-8 one only names it in the engine's messages.
// error gets the system's reason when the file cannot be opened.
bool OpenOwnPackage(DWORD& error) {
  if (!WideToUtf8(Run.PackagePath, Run.Scratch.Chars, TextCapacity)) Run.Scratch.Chars[0] = 0;
  HANDLE package = CreateFileW(Run.PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (package == INVALID_HANDLE_VALUE) error = GetLastError();
  if (OpenPackageHandle(Engine, package, Run.Scratch.Chars) != 0) return false;
  Run.PackageOpen = true;
  if (Engine.Package.PackageSettings.LaunchIndex >= EntryCount(Engine)) return false;
  if (EntryFileName(Engine, Engine.Package.PackageSettings.LaunchIndex)[0] == 0) return false;
  return BuildEntryPath(Engine.Package.PackageSettings.LaunchIndex, Run.LaunchPath) &&
         LiesInsidePrivateDirectory(Run.LaunchPath);
}

// 0 when every entry became its file below target (which ends with a backslash); otherwise
// the run's exit code, after the box when report says so. The engine passes over an entry
// whose data fails its check (counted as damaged) without a status; that is a failed
// extraction too, or the program would start without a file it was packed with.
// Encrypted entries, skipped because the launcher has no password, are not damage. A long
// extraction shows its progress window, whose Cancel stops the run (status 22, the only way
// a launcher without exceptions gets it): the user asked for that, so no box, and the code
// of the answer No.
// The box names the entry whose file could not be read, made or written, with the system's
// reason; damaged data names the package, with the system's words for data that fails its
// check, and a method the launcher lacks those for an unsupported request.
uint32_t ExtractInto(const char* target, bool report) {
  uint64_t total = EntriesTotalSize(Engine);
  ProgressWindowBegin(Run.Settings.Title, total);
  const TTeamOutcome& outcome = ExtractWithTeam(Engine, TeamSizeFor(total), Run.PackagePath, target, ProgressWindowStep);
  ProgressWindowEnd();
  EngineStatus status = outcome.Status;
  if (status == StatusProgressFailed) return ExitCancelled;
  if (status == StatusOk && outcome.EntriesDamaged == 0) return 0;
  if (!report) return ExitCannotUnpack;
  const WCHAR* file = Run.PackagePath;
  DWORD error = outcome.Error;
  if (status == StatusUnsupportedMethod) {
    error = ERROR_NOT_SUPPORTED;
  } else if (status == StatusOk || status == StatusDamaged) {
    error = ERROR_CRC;
  } else if (status == StatusWriteError || status == StatusCannotCreate) {
    WideClear(Run.Name);
    WideAppendNarrow(Run.Name, EntryDirectory(Engine, outcome.FailedEntry));
    WideAppendNarrow(Run.Name, EntryFileName(Engine, outcome.FailedEntry));
    file = Run.Name.Chars;
  }
  return ShowFailure(ExitCannotUnpack, "Cannot unpack the package!", file, error);
}

uint32_t ExtractEverything() { return ExtractInto(Run.TempDir.Chars, true); }

// The private directory's marker, held until the clean-up, so that a later launcher can tell
// this folder from one whose launcher was killed. A package with an entry of the marker's
// name gets none (its folder is then never taken for abandoned).
void HoldPrivateMarker() {
  Run.Marker = nullptr;
  if (PackageHasMarkerName(Engine)) return;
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

// The cache folder is named for the package's title, as one folder name.
TCacheState OpenPackageCache() {
  if (!FindCacheRoot() || !WideToUtf8(Run.Settings.Title, Run.Scratch.Chars, TextCapacity)) return CacheOff;
  TText title;
  TitleFolderName(Run.Scratch.Chars, "Package", title);
  return OpenCache(Run.Cache, Engine, Run.CacheRoot, title.Chars);
}

// The directory the program is started from, with its trailing backslash, and the launch
// path in it; false when the launch path does not lie inside.
bool StartFrom(const char* folder) {
  JoinPath(Run.TempDir, folder, "");
  BuildEntryPath(Engine.Package.PackageSettings.LaunchIndex, Run.LaunchPath);
  return LiesInsidePrivateDirectory(Run.LaunchPath);
}

// The cache folder becomes the directory the program is started from; where it cannot, the
// private directory stays that.
bool UseCacheFolder() {
  if (StartFrom(Run.Cache.Folder.Chars)) {
    Run.UnpackedDir = Run.Cache.Folder.Chars;
    return true;
  }
  StartFrom(Run.TempName);
  return false;
}

// A cached package's first run: the unpacking into the staging folder and its commit.
// CacheReady when the program may start from the cache folder; ExitCancelled in code when
// the progress window's Cancel stopped it. A failure turns the cache off and is reported by
// the private directory's extraction, which meets it too.
TCacheState FillCache(uint32_t& code) {
  JoinPath(Run.Scratch, Run.Cache.Staging, "");
  code = ExtractInto(Run.Scratch.Chars, false);
  if (code == 0) return CommitCache(Run.Cache);
  DiscardStaging(Run.Cache);
  return CacheOff;
}

// Windows' own rule for the program name at the start of a command line: a quoted name runs
// to the next quote, any other to the first blank or tab. Returns where the arguments begin,
// past the blanks and tabs behind the name.
const WCHAR* SplitProgramName(const WCHAR* line) {
  const WCHAR* p = line;
  WCHAR end = *p == '"' ? *p++ : ' ';
  while (*p != 0 && *p != end && (end == '"' || *p != '\t')) ++p;
  if (*p == '"') ++p;
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The entry's extension is in its stored letter case; extension is in upper case.
bool LaunchExtensionIs(const char* extension) {
  const char* own = EntryExtension(Engine, Engine.Package.PackageSettings.LaunchIndex);
  for (;; ++own, ++extension) {
    char c = *own >= 'a' && *own <= 'z' ? static_cast<char>(*own - ('a' - 'A')) : *own;
    if (c != *extension) return false;
    if (c == 0) return true;
  }
}

// A path the system takes as it is, never searched for: a drive and a backslash, a UNC (or
// \\?\) path, or one rooted on the current drive.
bool IsFullPath(const WCHAR* path) { return path[0] == '\\' || (path[0] != 0 && path[1] == ':' && path[2] == '\\'); }

// True when path's folder, the part up to its last backslash, is folder (which ends with a
// backslash), ASCII letters compared without regard to case.
bool LiesDirectlyIn(const WCHAR* path, const WCHAR* folder) {
  int32_t end = WideLength(path);
  while (end > 0 && path[end - 1] != '\\') --end;
  int32_t i = 0;
  for (; i < end && folder[i] != 0; ++i) {
    WCHAR a = path[i] >= 'A' && path[i] <= 'Z' ? static_cast<WCHAR>(path[i] | 0x20) : path[i];
    WCHAR b = folder[i] >= 'A' && folder[i] <= 'Z' ? static_cast<WCHAR>(folder[i] | 0x20) : folder[i];
    if (a != b) return false;
  }
  return i == end && folder[i] == 0;
}

// Whether path lies in the package's own folder or in the current folder.
bool LiesInASearchedFolder(const WCHAR* path) {
  WideClear(Run.Folder);
  WideAppendZ(Run.Folder, Run.PackagePath);
  while (Run.Folder.Length > 0 && Run.Folder.Chars[Run.Folder.Length - 1] != '\\') --Run.Folder.Length;
  Run.Folder.Chars[Run.Folder.Length] = 0;
  if (LiesDirectlyIn(path, Run.Folder.Chars)) return true;
  // The current folder as the full form of ".": one import fewer than GetCurrentDirectoryW.
  static const WCHAR Here[] = {'.', 0};
  DWORD length = GetFullPathNameW(Here, PathBufferSize, Run.Folder.Chars, nullptr);
  if (length == 0 || length >= static_cast<DWORD>(PathBufferSize)) return true;
  Run.Folder.Length = static_cast<int32_t>(length);
  if (Run.Folder.Chars[length - 1] != '\\') WideAppendAscii(Run.Folder, "\\");
  return LiesDirectlyIn(path, Run.Folder.Chars);
}

// The command that the shell runs to open the document, with the document in it: the
// association's command for "open" from the system's shlwapi, its environment variables
// expanded (before the document goes in, so that nothing in the document's path is ever
// expanded), %1 and %L replaced by the document's path, quoted unless the command quotes it,
// and every other placeholder (%*, %2 and on, %I, %D...) dropped. The program is the one
// the shell resolves for that command, as a full path: a bare name in the command
// (`viewer.exe /open "%1"`) is never left for CreateProcessW to search for, which would look
// in the launcher's own folder first. False, with AssociationError, when the association
// gives no command or no program with a full path.
bool PrepareAssociationCommand() {
  Run.AssociationError = ERROR_NO_ASSOCIATION;
  WideClear(Run.Extension);
  WideAppendAscii(Run.Extension, ".");
  WideAppendNarrow(Run.Extension, EntryExtension(Engine, Engine.Package.PackageSettings.LaunchIndex));
  HMODULE shlwapi = LoadLibraryA("shlwapi.dll");
  FARPROC found = shlwapi != nullptr ? GetProcAddress(shlwapi, "AssocQueryStringW") : nullptr;
  if (found == nullptr) return false;
  TAssocQueryString query = reinterpret_cast<TAssocQueryString>(reinterpret_cast<void (*)()>(found));
  DWORD size = TextCapacity;
  HRESULT result = query(AssocFlagsNone, AssocCommand, Run.Extension.Chars, QB_WIDE("open"), Run.Association, &size);
  if (result == S_OK && Run.Association[0] != 0) {
    size = WideCapacity;
    result = query(AssocFlagsNone, AssocExecutable, Run.Extension.Chars, QB_WIDE("open"), Run.Program.Chars, &size);
  }
  // An HRESULT that carries a system error code gives that code's words.
  if (result != S_OK && (static_cast<DWORD>(result) & 0xFFFF0000u) == 0x80070000u) {
    Run.AssociationError = static_cast<DWORD>(result) & 0xFFFFu;
  }
  if (result != S_OK || Run.Association[0] == 0) return false;
  Run.Program.Length = WideLength(Run.Program.Chars);
  if (!IsFullPath(Run.Program.Chars)) return false;
  DWORD expanded = ExpandEnvironmentStringsW(Run.Association, Run.Expanded, TextCapacity);
  if (expanded == 0 || expanded > static_cast<DWORD>(TextCapacity)) return false;
  // The shell finds a program that the command names without its folder as a program search
  // does, the launcher's own folder and the current folder first (wine does exactly that).
  // Those are the folders of a download, where a file of that name may lie beside the package
  // for just this: a program found there is looked for again in the folders of PATH alone.
  const WCHAR* named = Run.Expanded;
  while (*named == ' ') ++named;
  if (*named == '"') ++named;
  if (!IsFullPath(named) && LiesInASearchedFolder(Run.Program.Chars)) {
    const WCHAR* name = Run.Program.Chars + Run.Program.Length;
    while (name > Run.Program.Chars && name[-1] != '\\') --name;
    WideClear(Run.Name);
    WideAppendZ(Run.Name, name);
    DWORD length = GetEnvironmentVariableW(QB_WIDE("PATH"), Run.Association, TextCapacity);
    if (length == 0 || length >= static_cast<DWORD>(TextCapacity)) return false;
    // What PATH names is the machine's own choice, even where that is the current folder
    // (a prompt in the system folder, say).
    length = SearchPathW(Run.Association, Run.Name.Chars, nullptr, WideCapacity, Run.Program.Chars, nullptr);
    if (length == 0 || length >= static_cast<DWORD>(WideCapacity)) return false;
    Run.Program.Length = static_cast<int32_t>(length);
  }
  bool quoted = false;
  for (const WCHAR* p = Run.Expanded; *p != 0; ++p) {
    if (*p == '"') quoted = !quoted;
    WCHAR placeholder = static_cast<WCHAR>(p[1] | 0x20);  // letters in lower case
    bool isPlaceholder = *p == '%' && ((placeholder >= '0' && placeholder <= '9') || placeholder == '*' ||
                                       (placeholder >= 'a' && placeholder <= 'z'));
    if (!isPlaceholder) {
      WideAppend(Run.CommandLine, p, 1);
      continue;
    }
    ++p;
    if (placeholder != '1' && placeholder != 'l') continue;
    if (quoted) {
      WideAppend(Run.CommandLine, Run.WideLaunchPath.Chars, Run.WideLaunchPath.Length);
    } else {
      AppendQuoted(Run.CommandLine, Run.WideLaunchPath);
    }
  }
  return true;
}

// Builds CommandLine and Program; false when the launch entry has no associated program.
// Paths are quoted, so blanks in the temporary directory keep them whole, and the program is
// always named as the application too, so the system never searches for a differently split
// name. Behind come the package's own arguments (--args), as written, then everything on the
// package's command line after its program name, unchanged.
bool PrepareCommandLine() {
  WideClear(Run.CommandLine);
  WideClear(Run.Program);
  bool batch = LaunchExtensionIs("BAT") || LaunchExtensionIs("CMD");
  if (LaunchExtensionIs("EXE") || LaunchExtensionIs("COM")) {
    AppendQuoted(Run.CommandLine, Run.WideLaunchPath);
    WideAppend(Run.Program, Run.WideLaunchPath.Chars, Run.WideLaunchPath.Length);
  } else if (batch) {
    // A batch file is no program: the system's command processor runs it, never one from
    // the current folder. cmd takes the text between the first and the last quote of what
    // follows /c as the command, so the batch file's own quotes survive.
    UINT length = GetSystemDirectoryW(Run.Program.Chars, PathBufferSize);
    Run.Program.Length = length < static_cast<UINT>(PathBufferSize) ? static_cast<int32_t>(length) : 0;
    WideAppendAscii(Run.Program, "\\cmd.exe");
    AppendQuoted(Run.CommandLine, Run.Program);
    WideAppendAscii(Run.CommandLine, " /c \"");
    AppendQuoted(Run.CommandLine, Run.WideLaunchPath);
  } else if (!PrepareAssociationCommand()) {
    return false;
  }
  if (Run.Settings.Args[0] != 0) {
    WideAppendAscii(Run.CommandLine, " ");
    WideAppendZ(Run.CommandLine, Run.Settings.Args);
  }
  const WCHAR* arguments = SplitProgramName(GetCommandLineW());
  if (*arguments != 0) {
    WideAppendAscii(Run.CommandLine, " ");
    WideAppendZ(Run.CommandLine, arguments);
  }
  if (batch) WideAppendAscii(Run.CommandLine, "\"");
  return true;
}

// A program whose manifest asks for administrator rights (or that the installer detection
// takes for a setup program) cannot be created by a program without them; the shell can start
// it, after asking the user. The same program, the same arguments. It runs outside the job.
bool StartThroughShell(const WCHAR* folder) {
  SHELLEXECUTEINFOW& info = Run.ShellInfo;
  info.cbSize = sizeof info;
  // Our own box follows a failure: the shell shows none.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = QB_WIDE("open");
  info.lpParameters = SplitProgramName(Run.CommandLine.Chars);
  info.lpFile = Run.Program.Chars;
  info.lpDirectory = folder;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return false;
  Run.Process = info.hProcess;
  return true;
}

// Starts the program: suspended and given to a job made for it, so that every process it
// starts is in the job too, then resumed; without a job (none can be made, or this launcher
// runs in a job that allows no other) it simply runs. The census is taken first in any case,
// for the wait that has no job. The program learns where it came from through its
// environment: QUILLBOX_PACKAGE, the package's full path, and QUILLBOX_DIR, the folder it was
// unpacked into, the private directory or the cache's (without a trailing backslash). With --run-in unpacked its current folder is its
// own; otherwise it keeps the caller's. ExitCancelled when the user refused the rights the
// program asked for, ExitCannotStart after its box, 0 once it runs.
uint32_t Start() {
  SetEnvironmentVariableW(QB_WIDE("QUILLBOX_PACKAGE"), Run.PackagePath);
  SetEnvironmentVariableW(QB_WIDE("QUILLBOX_DIR"), BoxName(Run.UnpackedDir));
  // The launch entry's folder: its path up to the last backslash, which stays for a root.
  WideClear(Run.Folder);
  WideAppend(Run.Folder, Run.WideLaunchPath.Chars, Run.WideLaunchPath.Length);
  while (Run.Folder.Length > 0 && Run.Folder.Chars[Run.Folder.Length - 1] != '\\') --Run.Folder.Length;
  if (Run.Folder.Length > 3) --Run.Folder.Length;
  Run.Folder.Chars[Run.Folder.Length] = 0;
  const WCHAR* folder = Run.Settings.RunInUnpacked ? Run.Folder.Chars : nullptr;

  Run.StartInfo.cb = sizeof Run.StartInfo;
  Run.Job = CreateJobObjectA(nullptr, nullptr);
  // Taken before the process exists, so that everything it starts counts as extra.
  Run.ProcessesBefore = CountProcesses();
  DWORD flags = Run.Job != nullptr ? CREATE_SUSPENDED : 0;
  if (CreateProcessW(Run.Program.Chars, Run.CommandLine.Chars, nullptr, nullptr, FALSE, flags, nullptr, folder,
                     &Run.StartInfo, &Run.ProcessInfo)) {
    Run.Process = Run.ProcessInfo.hProcess;
    Run.InJob = Run.Job != nullptr && AssignProcessToJobObject(Run.Job, Run.Process);
    if (flags != 0) ResumeThread(Run.ProcessInfo.hThread);
    return 0;
  }
  if (GetLastError() == ERROR_ELEVATION_REQUIRED) {
    if (StartThroughShell(folder)) return 0;
    if (GetLastError() == ERROR_CANCELLED) return ExitCancelled;
  }
  // A damaged or non-Windows program, or one the association names that is not there.
  DWORD error = GetLastError();
  return ShowFailure(ExitCannotStart, "Cannot start the program!",
                     BoxName(EntryFileName(Engine, Engine.Package.PackageSettings.LaunchIndex)), error);
}

// Starts the launch entry and waits for it and for what it started; the program's exit code,
// or the code of the launcher's own failure.
// Only what this run unpacked starts: a launch entry that is not on disk (encrypted, so
// skipped) is refused whatever its kind, before a command processor or a viewer is asked to
// open a file that is not there.
uint32_t LaunchAndWait() {
  const int32_t index = Engine.Package.PackageSettings.LaunchIndex;
  WideClear(Run.WideLaunchPath);
  WideAppendNarrow(Run.WideLaunchPath, Run.LaunchPath.Chars);
  if (!IsFile(Run.LaunchPath.Chars)) {
    return ShowFailure(ExitCannotStart, "Cannot start the program!", BoxName(EntryFileName(Engine, index)),
                       Engine.Package.EntryTable.Items[index].Encrypted ? ReasonEncrypted : ERROR_FILE_NOT_FOUND);
  }
  if (!PrepareCommandLine()) {
    BoxName("");
    WideAppendZ(Run.Name, Run.Extension.Chars);
    return ShowFailure(ExitNoAssociatedProgram, "Cannot find the associated program!", Run.Name.Chars,
                       Run.AssociationError);
  }
  // A command line cut at the capacity would start the program with other arguments than the
  // package was given: then it is not started at all.
  if (Run.CommandLine.Length >= WideCapacity - 1) {
    return ShowFailure(ExitCannotStart, "Cannot start the program!", BoxName(EntryFileName(Engine, index)),
                       ERROR_FILENAME_EXCED_RANGE);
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

// The sequence between the engine's start-up and finalisation.
uint32_t RunSequence() {
  FillBytes(&Run, 0, sizeof Run);
  Run.Cache.Marker = INVALID_HANDLE_VALUE;

  // The settings first: every box, the first one too, is captioned with the package's title.
  GetModuleFileNameW(nullptr, Run.PackagePath, PathBufferSize);
  CopyBytes(Run.TitleSource, Run.PackagePath, sizeof Run.TitleSource);
  if (!ReadLaunchSettings(Run.TitleSource, Run.Settings)) {
    return ShowFailure(ExitCannotOpen, "The package structure is damaged", Run.PackagePath, 0);
  }

  if (!FindTemporaryDirectory() || !ReserveTemporaryName()) {
    DWORD error = GetLastError();
    return ShowFailure(ExitTemporaryDirectory, "Cannot get temp file name", Run.WidePath, error);
  }
  // The system made a file of that name to reserve it; the directory takes its place.
  DeleteFilePath(Run.TempName);
  if (!MakeDirectoryPath(Run.TempName)) {
    DWORD error = GetLastError();
    return ShowFailure(ExitTemporaryDirectory, "Cannot create the temporary directory", BoxName(Run.TempName), error);
  }
  JoinPath(Run.TempDir, Run.TempName, "");

  RemoveAbandonedPrivateDirectories();
  Run.UnpackedDir = Run.TempName;

  uint32_t exitCode = ExitCancelled;
  DWORD openError = 0;
  if (!OpenOwnPackage(openError)) {
    exitCode = ShowFailure(ExitCannotOpen, "The package structure is damaged", Run.PackagePath, openError);
  } else {
    HoldPrivateMarker();
    // The question only when the files are not ready: a cached package asks on its first run.
    TCacheState cache = Run.Settings.Cache ? OpenPackageCache() : CacheOff;
    uint32_t code = 0;
    if (cache != CacheReady && Engine.Package.PackageSettings.ConfirmLaunch && !UserAgreesToLaunch()) {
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
  if (Run.PackageOpen) ClosePackage(Engine);
  return exitCode;
}

}  // namespace

uint32_t RunLaunchSequence() {
  EngineStartup(Engine);
  uint32_t exitCode = RunSequence();
  EngineFinalise(Engine);
  return exitCode;
}

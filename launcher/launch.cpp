// The launch sequence: the program's whole visible behaviour. It makes a private directory in
// the user's temporary directory, opens its own executable as the package, asks when the
// package says so, extracts, starts the launch entry, waits for it and for the processes it
// left behind, and removes what it extracted, after a failure too. Every failure ends in a
// message box of its own; the engine's message is never shown.
#include "launcher/launch.h"

#include "launcher/census.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"
#include "sys/text.h"

namespace {

constexpr int32_t PathBufferSize = 512;
constexpr UINT StyleError = MB_OK | MB_ICONHAND;
constexpr UINT StyleQuestion = MB_YESNO | MB_ICONQUESTION;
static_assert(StyleError == 0x10 && StyleQuestion == 0x24, "the boxes' styles");

// The longest text built here is the command line: the associated program (512 bytes), the
// private directory (512 and a backslash), one entry name (below 512), quotes and a blank.
// So no TText append can be cut.
static_assert(TextCapacity > 3 * PathBufferSize + 8, "paths and command lines fit a TText");

#ifdef _WIN32
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes on 32-bit Windows");
#endif

struct TLaunchRun {
  char TempPath[PathBufferSize];  // GetTempPathA's result, later FindExecutableA's
  char TempName[PathBufferSize];  // the private directory, without a trailing backslash
  TText TempDir;                  // TempName with its trailing backslash
  TText LaunchPath;
  TText AssociatedProgram;
  TText CommandLine;
  TText Scratch;                  // the question's text, clean-up paths
  char Resolved[TextCapacity];    // GetFullPathNameA's result for the inside test
  bool PackageOpen;               // the entry table names what the clean-up removes
  STARTUPINFOA StartInfo;
  PROCESS_INFORMATION ProcessInfo;
  int32_t ProcessesBefore;
};

TLaunchRun Run;

void ShowError(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, StyleError);
}

// TempDir + the entry's canonical directory part + its file-name part (empty for folders).
void BuildEntryPath(int32_t index, TText& path) {
  TextClear(path);
  TextAppend(path, Run.TempDir.Chars, Run.TempDir.Length);
  TextAppendZ(path, EntryDirectory(index));
  TextAppendZ(path, EntryFileName(index));
}

void AppendQuoted(TText& text, const TText& path) {
  TextAppendZ(text, "\"");
  TextAppend(text, path.Chars, path.Length);
  TextAppendZ(text, "\"");
}

// True when path, resolved by the system the way a file call would resolve it, names
// something strictly below the private directory. Names from the package may climb out
// ("..\"), be rooted or name a drive; the clean-up must never touch such a path.
bool LiesInsidePrivateDirectory(const TText& path) {
  DWORD length = GetFullPathNameA(path.Chars, TextCapacity, Run.Resolved, nullptr);
  if (length == 0 || length >= static_cast<DWORD>(TextCapacity)) return false;
  if (static_cast<int32_t>(length) <= Run.TempDir.Length) return false;
  for (int32_t i = 0; i < Run.TempDir.Length; ++i) {
    if (Run.Resolved[i] != Run.TempDir.Chars[i]) return false;
  }
  return true;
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
bool OpenOwnPackage() {
  TextClear(Run.Scratch);
  GetModuleFileNameA(nullptr, Run.Scratch.Chars, TextCapacity - 1);
  Run.Scratch.Length = CStrLength(Run.Scratch.Chars, TextCapacity - 1);
  if (OpenPackage(Run.Scratch.Chars) != 0) return false;
  Run.PackageOpen = true;
  if (Engine.PackageSettings.LaunchIndex >= EntryCount()) return false;
  BuildEntryPath(Engine.PackageSettings.LaunchIndex, Run.LaunchPath);
  return LiesInsidePrivateDirectory(Run.LaunchPath);
}

// True when every entry became its file. The engine passes over an entry whose data fails its
// check (counted as damaged) without a status; that is a failed extraction too, or the program
// would start without a file it was packed with. Encrypted entries, skipped because the
// launcher has no password, are not damage.
bool ExtractEverything() {
  return ExtractEntries(Run.TempDir.Chars, "", true, false, true, false, nullptr) == 0 && Engine.EntriesDamaged == 0;
}

// Builds CommandLine and returns the program to start, or nullptr after the box for a launch
// entry with no associated program. Both paths are quoted, so blanks in the temporary
// directory keep them whole, and the program is named as the application too, so the
// system never searches for a differently split name.
const char* PrepareCommandLine() {
  TextClear(Run.CommandLine);
  if (TextAssignZ(Run.Scratch, EntryExtension(Engine.PackageSettings.LaunchIndex)) && TextEquals(Run.Scratch, "EXE")) {
    AppendQuoted(Run.CommandLine, Run.LaunchPath);
    return Run.LaunchPath.Chars;
  }
  HINSTANCE found = FindExecutableA(Run.LaunchPath.Chars, "", Run.TempPath);
  if (reinterpret_cast<intptr_t>(found) <= 32) {
    ShowError("Cannot find the associated program!", "Error!");
    return nullptr;
  }
  TextClear(Run.AssociatedProgram);
  TextAppend(Run.AssociatedProgram, Run.TempPath, CStrLength(Run.TempPath, PathBufferSize));
  AppendQuoted(Run.CommandLine, Run.AssociatedProgram);
  TextAppendZ(Run.CommandLine, " ");
  AppendQuoted(Run.CommandLine, Run.LaunchPath);
  return Run.AssociatedProgram.Chars;
}

void StartAndWait(const char* application) {
  FillBytes(&Run.StartInfo, 0, sizeof Run.StartInfo);
  Run.StartInfo.cb = sizeof Run.StartInfo;
  FillBytes(&Run.ProcessInfo, 0, sizeof Run.ProcessInfo);
  // Taken before the process exists, so that everything it starts counts as extra.
  Run.ProcessesBefore = CountProcesses();
  // A failed start shows nothing: the waits return at once and the clean-up runs.
  CreateProcessA(application, Run.CommandLine.Chars, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &Run.StartInfo,
                 &Run.ProcessInfo);
  WaitForSingleObject(Run.ProcessInfo.hProcess, INFINITE);
  WaitForProcessesToSettle(Run.ProcessesBefore);
}

// Deletes every entry's file, last entry first. Folders, failed deletions and paths that would
// lie outside the private directory are passed over.
void DeleteExtractedFiles() {
  for (int32_t i = EntryCount() - 1; i >= 0; --i) {
    if (EntryFileName(i)[0] == 0) continue;
    BuildEntryPath(i, Run.Scratch);
    if (LiesInsidePrivateDirectory(Run.Scratch)) DeleteFileA(Run.Scratch.Chars);
  }
}

int32_t DirectoryDepth(const char* directory) {
  int32_t depth = 0;
  for (const char* c = directory; *c != 0; ++c) {
    if (*c == '\\') ++depth;
  }
  return depth;
}

// Removes the folders that the entries' directory parts name, deepest level first, so a
// folder is tried only after every folder below it. RemoveDirectoryA removes nothing that
// is not empty, and nothing outside the private directory is tried.
void RemoveExtractedFolders() {
  int32_t deepest = 0;
  for (int32_t i = 0; i < EntryCount(); ++i) {
    int32_t depth = DirectoryDepth(EntryDirectory(i));
    if (depth > deepest) deepest = depth;
  }
  for (int32_t level = deepest; level >= 1; --level) {
    for (int32_t i = EntryCount() - 1; i >= 0; --i) {
      const char* directory = EntryDirectory(i);
      if (DirectoryDepth(directory) < level) continue;
      // The directory part up to its level-th backslash, without that backslash.
      int32_t length = 0;
      for (int32_t seen = 0; directory[length] != 0; ++length) {
        if (directory[length] == '\\' && ++seen == level) break;
      }
      TextClear(Run.Scratch);
      TextAppend(Run.Scratch, Run.TempDir.Chars, Run.TempDir.Length);
      TextAppend(Run.Scratch, directory, length);
      if (LiesInsidePrivateDirectory(Run.Scratch)) RemoveDirectoryA(Run.Scratch.Chars);
    }
  }
}

// The clean-up of every path once the private directory exists: the entries' files, the
// folders their names made, the private directory, the package. After a failed extraction
// only some of the files exist; deleting the others fails harmlessly. Until the package is
// open no entry names are known, and nothing but the empty private directory was made.
void CleanUp() {
  if (Run.PackageOpen) {
    DeleteExtractedFiles();
    RemoveExtractedFolders();
  }
  RemoveDirectoryA(Run.TempName);
  if (Run.PackageOpen) ClosePackage();
}

}  // namespace

void RunLaunchSequence() {
  FillBytes(&Run, 0, sizeof Run);

  GetTempPathA(PathBufferSize, Run.TempPath);
  if (GetTempFileNameA(Run.TempPath, "QVZ", 0, Run.TempName) == 0) {
    ShowError("Cannot get temp file name", "Error");
    return;
  }
  TextAppend(Run.TempDir, Run.TempName, CStrLength(Run.TempName, PathBufferSize));
  // The system made a file of that name to reserve it; the directory takes its place.
  DeleteFileA(Run.TempName);
  if (CreateDirectoryA(Run.TempName, nullptr) == 0) {
    ShowError("Cannot create the temporary directory", "Error");
    return;
  }
  if (Run.TempDir.Length > 0 && Run.TempDir.Chars[Run.TempDir.Length - 1] != '\\') TextAppendZ(Run.TempDir, "\\");

  if (!OpenOwnPackage()) {
    ShowError("The package structure is damaged", "Cannot open the package");
  } else if (Engine.PackageSettings.ConfirmLaunch && !UserAgreesToLaunch()) {
    // Refused: nothing was extracted.
  } else if (!ExtractEverything()) {
    ShowError("Cannot unpack the package!", "Error extracting!");
  } else {
    const char* application = PrepareCommandLine();
    if (application != nullptr) StartAndWait(application);
  }
  CleanUp();
}

// Test-only control of the POSIX stand-ins for the temporary-name, module, process, shell and
// message-box calls (posix_process.cpp): tests script what those calls answer and read back
// a record of what the code under test asked for. Files and directories stay real, so
// deletions are seen on disk. Not available on Windows, where the system answers.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct TScriptBox {
  std::string Text;  // UTF-8, as MessageBoxW was given it
  std::string Caption;
  uint32_t Style;
};

struct TScriptStart {
  bool HasApplication;      // lpApplicationName was not null
  std::string Application;  // lpApplicationName, when given
  std::string CommandLine;
  bool HasCurrentDirectory;
  std::string CurrentDirectory;
  std::string PackageVariable;  // QUILLBOX_PACKAGE and QUILLBOX_DIR as the program found them,
  std::string DirVariable;      // "<unset>" when not set
  bool ThroughShell;        // ShellExecuteExA: Application is lpFile, CommandLine lpParameters
  bool Suspended;           // CREATE_SUSPENDED: the program runs (OnStart) at ResumeThread
  bool InJob;               // assigned to a job before it ran
};

struct TScriptShellStart {
  uint32_t Mask;
  std::string Verb;  // "<null>" for null
  std::string File;
  std::string Parameters;
  bool HasDirectory;
  std::string Directory;
  int Show;
};

// Everything back to its defaults: temp path from TMPDIR (or /tmp), module file name of the
// running test, no short names, no scripted answers, no records, kernel32 and its functions
// present, censuses of 10 processes, process starts succeed and the program's exit code is 0,
// jobs can be made and assigned and are empty when asked, no settings resource, no system
// messages, no environment set, shlwapi present without associations, the command line the quoted module file name, the
// system directory C:\Windows\system32.
void ScriptReset();

// What GetTempPathW reports, in UTF-8 (backslash form, normally with a trailing backslash).
// GetTempPathA reports its ANSI form, with '?' for what the ANSI code page lacks.
void ScriptSetTempPath(const std::string& path);
// GetTempFileNameW fails (returns 0, creates nothing).
void ScriptFailTempFileName(bool fail);
// What GetModuleFileNameW(null) reports, in UTF-8: the package path. GetModuleFileNameA
// reports its ANSI form, with '?' for what the ANSI code page lacks.
void ScriptSetModuleFileName(const std::string& path);

// Answers of the next message boxes, in order. Once used up, an OK box is answered IDOK and
// a Yes/No box IDYES.
void ScriptAnswerBoxes(const std::vector<int>& answers);
const std::vector<TScriptBox>& ScriptBoxes();

// The program's settings resource (FindResourceW of "QUILLBOX" number 1): these bytes.
// Without it the program has none.
void ScriptSetResource(const std::string& bytes);
// What FormatMessageW gives for code (the stand-in adds the system's "\r\n"); codes without
// a text fail, as unknown ones do on Windows.
void ScriptSetSystemMessage(uint32_t code, const std::string& text);
// The variables SetEnvironmentVariableW set, in UTF-8. GetEnvironmentVariableW reads these,
// else the process's own environment; GetCurrentDirectoryW gives the process's own folder;
// SearchPathW looks in the folders it is given (event "search").
const std::map<std::string, std::string>& ScriptEnvironment();

// CreateProcessW succeeds (a fake process handle) or fails (0, no process; GetLastError
// gives ERROR_FILE_NOT_FOUND, or the code given). It also fails, as Windows does, when the
// program file is not there. OnStart runs inside CreateProcessA when it succeeds, as the
// started program would.
void ScriptProcessStartSucceeds(bool succeeds);
void ScriptProcessStartError(uint32_t error);
void ScriptOnProcessStart(std::function<void(const TScriptStart&)> onStart);
const std::vector<TScriptStart>& ScriptStarts();
// ShellExecuteExW: succeeds (a process handle when SEE_MASK_NOCLOSEPROCESS asks for one; the
// file must exist) or fails with the code given. A successful start is recorded in
// ScriptStarts too (ThroughShell) and runs OnStart.
void ScriptShellExecuteError(uint32_t error);
const std::vector<TScriptShellStart>& ScriptShellStarts();
// What GetExitCodeProcess reports for the started program.
void ScriptSetExitCode(uint32_t code);
// What GetCommandLineW reports (given in UTF-8): the package's own command line.
void ScriptSetCommandLine(const std::string& line);
// What GetSystemDirectoryW reports.
void ScriptSetSystemDirectory(const std::string& path);

// Job objects: CreateJobObjectA fails (null), AssignProcessToJobObject fails (access denied,
// as for a launcher already in a job that forbids nesting). ActiveProcesses of the following
// accounting queries, in order, the last one repeating; -1 makes that query fail.
void ScriptFailJobCreation(bool fail);
void ScriptFailJobAssignment(bool fail);
void ScriptSetJobActive(const std::vector<int32_t>& counts);

// Associations: LoadLibraryA("shlwapi.dll") fails, or AssocQueryStringW gives command
// (ASSOCSTR_COMMAND) and program (ASSOCSTR_EXECUTABLE, as the shell resolved it) for extension
// (with its dot, any letter case; S_OK), and 0x80070483 (no association) for others and for
// an empty answer.
void ScriptShlwapiMissing(bool missing);
void ScriptSetAssociation(const std::string& extension, const std::string& command, const std::string& program);
struct TScriptAssocQuery {
  uint32_t Flags;
  uint32_t What;
  std::string Association;
  std::string Extra;  // "<null>" for null
};
const std::vector<TScriptAssocQuery>& ScriptAssocQueries();

// Process counts of the following snapshots, in order; the last one repeats. -1 makes that
// snapshot fail (an invalid handle). A count of 0 is a snapshot that lists nothing.
void ScriptSetCensus(const std::vector<int32_t>& counts);
int32_t ScriptSnapshotsTaken();
// The lookups of the census: kernel32.dll absent, or one named function absent.
void ScriptKernelModuleMissing(bool missing);
void ScriptFunctionMissing(const std::string& name);
int32_t ScriptProcAddressLookups();

// Every Sleep in milliseconds, in order (the stand-in does not sleep).
const std::vector<uint32_t>& ScriptSleeps();
// The order of the visible calls: "box", "assoc", "census", "job", "start", "assign",
// "resume", "shell", "wait", "job-query", "sleep", "dll-directories", "dll-directory".
const std::vector<std::string>& ScriptEvents();
// SetDefaultDllDirectories flags and SetDllDirectoryA arguments ("<null>" for null).
const std::vector<uint32_t>& ScriptDefaultDllDirectories();
const std::vector<std::string>& ScriptDllDirectories();

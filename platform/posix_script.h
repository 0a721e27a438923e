// Test-only control of the POSIX stand-ins for the temporary-name, module, process, shell and
// message-box calls (posix_process.cpp): tests script what those calls answer and read back
// a record of what the code under test asked for. Files and directories stay real, so
// deletions are seen on disk. Not available on Windows, where the system answers.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

struct TScriptBox {
  std::string Text;
  std::string Caption;
  uint32_t Style;
};

struct TScriptStart {
  bool HasApplication;      // lpApplicationName was not null
  std::string Application;  // lpApplicationName, when given
  std::string CommandLine;
  bool HasCurrentDirectory;
};

// Everything back to its defaults: temp path from TMPDIR (or /tmp), module file name of the
// running test, no scripted answers, no records, kernel32 and its functions present,
// censuses of 10 processes, process starts succeed, FindExecutableA finds nothing (2).
void ScriptReset();

// What GetTempPathA reports (backslash form, normally with a trailing backslash).
void ScriptSetTempPath(const std::string& path);
// GetTempFileNameA fails (returns 0, creates nothing).
void ScriptFailTempFileName(bool fail);
// What GetModuleFileNameA(null) reports: the package path.
void ScriptSetModuleFileName(const std::string& path);

// Answers of the next message boxes, in order. Once used up, an OK box is answered IDOK and
// a Yes/No box IDYES.
void ScriptAnswerBoxes(const std::vector<int>& answers);
const std::vector<TScriptBox>& ScriptBoxes();

// FindExecutableA's result and, when it is above 32, the program path it writes.
void ScriptSetFindExecutable(intptr_t result, const std::string& program);
struct TScriptFindQuery {
  std::string File;
  bool DirectoryIsNull;
  std::string Directory;
};
const std::vector<TScriptFindQuery>& ScriptFindQueries();

// CreateProcessA succeeds (a fake process handle) or fails (0, no process). OnStart runs
// inside CreateProcessA when it succeeds, as the started program would.
void ScriptProcessStartSucceeds(bool succeeds);
void ScriptOnProcessStart(std::function<void(const TScriptStart&)> onStart);
const std::vector<TScriptStart>& ScriptStarts();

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
// The order of the visible calls: "box", "find", "census", "start", "wait", "sleep",
// "dll-directories", "dll-directory".
const std::vector<std::string>& ScriptEvents();
// SetDefaultDllDirectories flags and SetDllDirectoryA arguments ("<null>" for null).
const std::vector<uint32_t>& ScriptDefaultDllDirectories();
const std::vector<std::string>& ScriptDllDirectories();

// The fuzz targets' scratch space and shared checks: a per-process folder on a RAM file
// system (QB_FUZZ_TMP, else /dev/shm, else /tmp) holding the package file and a sandbox
// whose target folder lies a few levels down, made once per process; and the invariants of
// the engine that every target which opens or extracts a package checks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "sfxeng/engine_state.h"
#include "sfxeng/status.h"

// The engine the fuzz targets drive (one per process).
extern EngineState Engine;

namespace qbfuzz {

namespace fs = std::filesystem;

// The target lies a few folders down in the sandbox, so that a name climbing out of the
// target by up to that many levels lands in the sandbox, where it is seen.
constexpr const char* TargetChain[] = {"up3", "up2", "up1", "target"};
constexpr size_t TargetDepth = sizeof TargetChain / sizeof TargetChain[0];

struct Paths {
  std::string Package;       // <scratch>/qb-fuzz-<pid>.pkg
  fs::path Sandbox;          // <scratch>/qb-fuzz-<pid>
  fs::path Target;           // <sandbox>/up3/up2/up1/target
  std::string EngineTarget;  // the target with backslashes and a final backslash
};

// The folder for per-process scratch files: QB_FUZZ_TMP when set, else /dev/shm when it is a
// writable folder, else /tmp. Each input rewrites the package there, so a disk-backed folder
// costs most of a run's time in the kernel.
fs::path ScratchFolder();

// The paths, made on first use together with the sandbox and its empty target. The package
// and the sandbox are removed when the process ends normally; after a failure they stay,
// for a look at what was made.
const Paths& ScratchPaths();

// Empties the target folder (the folders above it stay).
void ClearTarget();

bool WritePackage(const void* data, size_t size);

// The engine is given backslash paths, as on Windows; the stand-ins read them as '/'.
std::string Backslashed(std::string path);

// What a violation report names besides the invariant (an entry, a path); "" for nothing.
void SetContext(std::string context);
[[noreturn]] void Violated(const char* what);
void Check(bool holds, const char* what);

bool KnownStatus(EngineStatus status);
// Every record's strings and every accessor, inside the table and just outside it.
void CheckTable();
// After ExtractEntries or ExtractRange: the result, status, message, counters, no open
// output file, the table.
void CheckRun(EngineStatus result);
// After a failed OpenPackage: a status and message; the package handle is closed here so
// that a long run does not run out of handles.
void CheckFailedOpen();

bool FolderIsEmpty(const fs::path& folder);
// The sandbox holds the folders leading to the target and whatever is below the target,
// nothing else; anything else is printed.
bool SandboxHoldsOnlyTarget();

}  // namespace qbfuzz

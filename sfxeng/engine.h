// The engine's public operations, all that the launcher and the host tool call: start-up and
// finalisation, opening a package and its entries, runs over its entries with each entry's
// outcome, the output-name test, the password check of the listing, closing. Every operation
// takes the engine it works on.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"
#include "sfxeng/entry.h"

// Builds the CRC-32 table, then the fixed Huffman tables and their saved copies.
void EngineStartup(EngineState& e);
// Releases the entry table. Safe to call more than once; the engine may be started again.
void EngineFinalise(EngineState& e);

// OpenPackage's result for every failure; Status and Message tell which. Success is 0.
constexpr int32_t PackageOpenFailed = 11;

// Opens the package at path (UTF-8) and reads its directory and settings: 0, or
// PackageOpenFailed with Status and Message telling why. Every entry's name is decoded to
// UTF-8 (TZFItem.FullName): flag bit 11 set, the name's bytes are UTF-8 (a name that is not
// makes the package damaged, status 1); else a Unicode Path extra field (0x7075, version 1)
// whose CRC matches the stored name gives it; else the bytes are read in the name code page.
// Two entries that would be one file (by letter case, repeated separators, "." components, or
// the same name twice) make the package damaged.
int32_t OpenPackage(EngineState& e, const char* path);
// The same for a package file that the caller has just opened for reading, its position still
// at the start (the launcher opens its own file by the wide name the system gives it): a
// package smaller than the end-record search is read from where the handle stands. The
// engine owns the handle from here on
// (ClosePackage closes it); path only names the package in messages. An invalid handle gives
// status 4, as a file that cannot be opened does.
int32_t OpenPackageHandle(EngineState& e, HANDLE handle, const char* path);
// The code page of names that carry no UTF-8 form, for the packages this engine opens after
// it; CP_ACP (the machine's ANSI code page) until it is called. The launcher never calls it.
void SetNameCodePage(EngineState& e, uint32_t codePage);
int32_t EntryCount(const EngineState& e);
int32_t ClosePackage(EngineState& e);

// Extracts every entry below targetDir (which ends with a backslash); returns Status.
// The progress procedure gets progressContext with every call.
EngineStatus ExtractEntries(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc, void* progressContext = nullptr);

// The first half of ExtractEntries: stores the target, the password (cut to 99 characters),
// the four options and the progress procedure. A caller that wants one entry at a time
// stores them, may set an entry procedure, and runs ExtractRange over the entries.
void StoreRunArguments(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc = nullptr, void* progressContext = nullptr);
// A procedure called, with context, after each entry of the runs that follow (until the next
// StoreRunArguments); the host tool reports every entry from it.
void SetEntryDoneProc(EngineState& e, TEntryDoneProc entryDoneProc, void* context);
// A run over the entries first to last with the stored arguments: counts, status and input
// reset first; it ends at the first entry that sets a status. An empty range only resets.
void ExtractRange(EngineState& e, int32_t first, int32_t last);
// Handles one entry of the current run without resetting it (ExtractRange's loop body).
void HandleEntry(EngineState& e, int32_t index);

// The writer's test of an output name by its text alone (writer.cpp): false for a name that
// is rooted, holds a character Windows refuses in names (< > : " | ? * or a control
// character), climbs with "..", names a device in any component, or has a component that
// ends in a dot or a blank. Also used by the host tool on the launch path.
bool OutputNameIsSafe(const char* rel);

// Whether the password stored with the run's arguments passes the check byte of entry
// index's encryption header, read as a run reads the entry's local header; false for an
// entry that is not encrypted or whose header cannot be read. One wrong password in 256
// passes too; only decoding the entry proves it. Leaves the status clear.
bool PasswordFitsEntry(EngineState& e, int32_t index);
// Wipes the engine's copy of the run's password and what is derived from it, the cipher keys.
void ForgetPassword(EngineState& e);

// Engine start-up and finalisation, and the package operations the launcher and tools call.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"

// Builds the CRC-32 table, then the fixed Huffman tables and their saved copies.
void EngineStartup(EngineState& e);
// Releases the entry table. Safe to call more than once; the engine may be started again.
void EngineFinalise(EngineState& e);

// OpenPackage's result for every failure; Status and Message tell which. Success is 0.
constexpr int32_t PackageOpenFailed = 11;

// Opens the package at path and reads its directory and settings: 0, or PackageOpenFailed.
int32_t OpenPackage(EngineState& e, const char* path);
// The same for a package file that the caller has opened for reading (through the wide
// functions, say, when its path does not survive the ANSI code page). The engine owns the
// handle from here on (ClosePackage closes it); path only names the package in messages.
// An invalid handle gives status 4, as a file that cannot be opened does.
int32_t OpenPackageHandle(EngineState& e, HANDLE handle, const char* path);
int32_t EntryCount(const EngineState& e);
int32_t ClosePackage(EngineState& e);

// Extracts every entry below targetDir (which ends with a backslash); returns Status.
// The progress procedure gets progressContext with every call.
EngineStatus ExtractEntries(EngineState& e, const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc, void* progressContext = nullptr);

// Engine start-up and finalisation, and the package operations the launcher and tools call.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"

// Builds the CRC-32 table, then the fixed Huffman tables and their saved copies.
void EngineStartup();
// Releases the entry table. Safe to call more than once; the engine may be started again.
void EngineFinalise();

// Opens the package at path (UTF-8) and reads its directory and settings: 0, or 11 with
// Status and Message telling why. Every entry's name is decoded to UTF-8 (TZFItem.FullName):
// flag bit 11 set, the name's bytes are UTF-8 (a name that is not makes the package damaged,
// status 1); else a Unicode Path extra field (0x7075, version 1) whose CRC matches the stored
// name gives it; else the bytes are read in the name code page. Two entries that would be one
// file (by letter case, repeated separators, "." components, or the same name twice) make the
// package damaged.
int32_t OpenPackage(const char* path);
// The same for a package file that the caller has opened for reading (the launcher opens its
// own file by the wide name the system gives it). The engine owns the handle from here on
// (ClosePackage closes it); path only names the package in messages. An invalid handle gives
// status 4, as a file that cannot be opened does.
int32_t OpenPackageHandle(HANDLE handle, const char* path);
// The code page of names that carry no UTF-8 form, for the packages opened after it; CP_ACP
// (the machine's ANSI code page) until it is called. The launcher never calls it.
void SetNameCodePage(uint32_t codePage);
int32_t EntryCount();
int32_t ClosePackage();

// Extracts every entry below targetDir (which ends with a backslash); returns Status.
EngineStatus ExtractEntries(const char* targetDir, const char* password, bool overwriteExisting,
                            bool onlyIfNewer, bool useFolderNames, bool testOnly,
                            TProgressProc progressProc);

// The cache of a package that asks for one: a folder of the user's own, named for the
// package's title and contents, that the first run unpacks and later runs start from.
#pragma once
#include <stdint.h>
#include "platform/platform.h"
#include "sys/text.h"

struct EngineState;

// What the launch sequence does next.
enum TCacheState {
  CacheOff,        // no cache for this run: the private temporary folder, as without one
  CacheUnpack,     // first run: unpack into Staging, then CommitCache
  CacheReady,      // every file verified in Folder: start from there
};

struct TCacheRun {
  TText TitleFolder;  // <root>\Quillbox\<title>, no trailing backslash
  TText Folder;       // TitleFolder\<id>, no trailing backslash
  char Staging[TextCapacity];  // the first run's folder beside Folder, no trailing backslash
  char IdName[20];    // <id>: 16 hex digits
  uint64_t Id;
  EngineState* Engine;  // the launcher's engine, its package open
  HANDLE Marker;      // Folder's (or Staging's) marker and record, held while the run lasts
  uint8_t* Record;    // the record as read or written; null when none is held
  int32_t RecordSize;
};

// The 64-bit identity of the open package's contents: every entry's name, sizes, CRC, time
// and attributes, in directory order. Another build of the package gets another id.
uint64_t PackageContentId(const EngineState& e);

// The title as one folder name that stays where it is put: what Windows cannot hold in a
// name (< > : " / \ | ? *, control characters) becomes '_', blanks at the start and blanks
// and dots at the end go, at most 64 bytes (never cutting a UTF-8 character), and a name
// left empty or naming a device becomes fallback.
void TitleFolderName(const char* title, const char* fallback, TText& name);

// Looks for the package's folder below root (the user's local application data) for the
// folder name title: CacheReady when it is there and every
// entry's file matches its record (a changed or missing file unpacked again first),
// CacheUnpack when it must be made (Staging made and held), CacheOff when the cache cannot
// be used (it cannot be written, it is being removed, a reparse point lies in it, an entry
// is named like the marker). Never asks the user anything.
TCacheState OpenCache(TCacheRun& cache, EngineState& engine, const char* root, const char* title);
// After the first run's extraction into Staging: records every file, renames Staging into
// place (or, when another run was first, removes it and checks that run's folder), removes
// the title's older folders that nobody uses. CacheReady or CacheOff.
TCacheState CommitCache(TCacheRun& cache);
// Removes Staging after a failed or cancelled extraction.
void DiscardStaging(TCacheRun& cache);
// Lets go of the marker and the record; nothing on disk changes.
void CloseCache(TCacheRun& cache);

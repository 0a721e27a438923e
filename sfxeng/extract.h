// Internals of the extraction run, shared with the entry writer and its tests.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"

void ExtractRange(int32_t first, int32_t last);
void FillInputAt(int32_t offset);
void WriteEntry();
// The writer's test of an output name by its text alone (writer.cpp): false for a name that
// is rooted, holds a colon, climbs with "..", names a device in any component, or has a
// component that ends in a dot or a blank. Also used by the host tool on the launch path.
bool OutputNameIsSafe(const char* rel);

// The first half of ExtractEntries: stores the target, the password (cut to 99 characters),
// the four options and the progress procedure. A caller that wants one entry at a time
// stores them, may set an entry procedure, and runs ExtractRange over the entries.
void StoreRunArguments(const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc);
// A procedure called after each entry of the runs that follow (until the next
// StoreRunArguments); the host tool reports every entry from it in a single run.
void SetEntryDoneProc(TEntryDoneProc entryDoneProc);
// Handles one entry of the current run without resetting it (ExtractRange's loop body).
void HandleEntry(int32_t index);

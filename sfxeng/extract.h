// Internals of the extraction run, shared with the entry writer and its tests.
#pragma once
#include <stdint.h>
#include "sfxeng/engine_state.h"

void ExtractRange(int32_t first, int32_t last);
void WriteEntry();
// The writer's test of an output name by its text alone (writer.cpp): false for a name that
// is rooted, holds a character Windows refuses in names (< > : " | ? * or a control
// character), climbs with "..", names a device in any component, or has a component that
// ends in a dot or a blank. Also used by the host tool on the launch path.
bool OutputNameIsSafe(const char* rel);

// The first half of ExtractEntries: stores the target, the password (cut to 99 characters),
// the four options and the progress procedure. A caller that wants one entry at a time
// stores them, may set an entry procedure, and runs ExtractRange over the entries.
void StoreRunArguments(const char* targetDir, const char* password, bool overwriteExisting,
                       bool onlyIfNewer, bool useFolderNames, bool testOnly,
                       TProgressProc progressProc);
// The run's statistics and the current entry's skip reason are written here only; the entry
// writer and the flush report through these. CountSkip also counts the damaged entries (a
// CRC or size mismatch, a directory with data) and, for an entry whose data was never
// decoded (password, kept file, directory with data), its declared size as done.
// SkipNone counts a skip whose cause is the run's status (a failed write, say).
void CountEntry();
void CountBytes(uint32_t count);
void CountSkip(TSkipReason reason);

// A procedure called after each entry of the runs that follow (until the next
// StoreRunArguments); the host tool reports every entry from it in a single run.
void SetEntryDoneProc(TEntryDoneProc entryDoneProc);
// Handles one entry of the current run without resetting it (ExtractRange's loop body).
void HandleEntry(int32_t index);

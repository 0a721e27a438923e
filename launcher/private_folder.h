// Folders that a launcher works in and holds while it runs: their making, the marker file
// that shows they are in use, and the removal of those whose launcher is gone.
#pragma once
#include <stdint.h>
#include "platform/platform.h"
#include "sys/text.h"

struct EngineState;

// The marker's name in a folder that a launcher uses. While any launcher uses the folder it
// holds the marker open with a share mode that lets other users in but refuses an open that
// shares nothing; a process that ends, however it ends, lets go of its handles, so a marker
// that can be opened unshared belongs to nobody. In a cache folder the marker also holds
// the record of the files (cache.cpp). A package entry of this name (in any letter case)
// would meet the marker, so such a package gets no marker and no cache.
constexpr char MarkerName[] = ".quillbox-in-use";

// folder, a backslash unless folder ends with one, then name into path; false when it does
// not fit (a cut path would name something else).
bool JoinPath(TText& path, const char* folder, const char* name);

// Makes a new folder of a unique name (prefix, four hex digits, .tmp) in parent: folder gets
// its path without a trailing backslash. False when the system
// gives no name or the folder cannot be made.
bool MakeUniqueFolder(const char* parent, const char* prefix, char* folder, int32_t capacity);

// Creates and holds the marker in folder (no trailing backslash), a folder just made;
// INVALID_HANDLE_VALUE when it cannot be made.
HANDLE CreateMarker(const char* folder);
// Opens the existing marker of folder to use the folder (reading and writing, shared with
// other users); INVALID_HANDLE_VALUE with GetLastError's code when it is missing, is a
// reparse point, or someone holds it unshared (the folder is being removed).
HANDLE OpenMarker(const char* folder);

// Removes folder (no trailing backslash) with all it holds when its marker exists and no
// process holds it; true when it went. A folder without a marker is never touched: it may
// belong to a launcher that has just made it, or to one that never makes markers. The
// marker stays held, unshared, while the rest goes, so nobody starts using the folder then.
// Never waits for anything, and never follows a reparse point below folder; folder itself is
// none (the callers' searches and checks pass those over).
bool RemoveAbandonedFolder(const char* folder);

// Removes the abandoned folders among those of parent that
// match pattern (a name with wildcards, in any letter case), except the one named keep (may be
// null). Reparse points are passed over, never entered.
void RemoveAbandonedFolders(const char* parent, const char* pattern, const char* keep);

// True when the open package has an entry of the marker's name (in any letter case).
bool PackageHasMarkerName(const EngineState& e);

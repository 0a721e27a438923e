// File and directory services over the Windows file API, as the engine uses them. Paths are
// UTF-8; they reach the system through the wide functions in their \\?\ form (wide_path.h).
// Nothing here reports an error of its own: every failure comes back through the result; a
// path that is no valid UTF-8 fails as a missing one does.
#pragma once
#include <stdint.h>
#include "platform/platform.h"
#include "sys/text.h"

struct TSearchRec {
  int32_t Stamp;               // last write in local time: DOS date << 16 | DOS time
  int32_t Size;                // low 32 bits of the size
  int32_t Attributes;
  // File name of the match in UTF-8: at most 259 UTF-16 units, each of them 3 bytes at most
  // (a surrogate pair takes 4 for its two).
  char Name[3 * MAX_PATH + 1];
  int32_t ExcludedAttributes;  // results with one of these bits are passed over
  HANDLE SearchHandle;         // INVALID_HANDLE_VALUE while no search is open
  WIN32_FIND_DATAW FindData;
};

bool IsDirectory(const char* path);
// The path up to and including its last backslash; empty when there is none or the only
// one is the first character.
void DirectoryPart(const char* path, TText& result);
void CreateDirectoryTree(const char* path);
void CloseFileHandle(HANDLE handle);
int32_t WriteFileBlock(HANDLE handle, const void* buffer, int32_t count);  // written, or -1
int32_t ReadFileBlock(HANDLE handle, void* buffer, int32_t count);         // read, or -1
// origin: FILE_BEGIN, FILE_CURRENT or FILE_END, as SetFilePointer takes it.
uint32_t SeekFile(HANDLE handle, int32_t distance, int32_t origin);        // position, or 0xFFFFFFFF
uint32_t FindFirstMatch(const char* path, int32_t attributes, TSearchRec& rec);  // 0 or an error code
uint32_t FindNextMatch(TSearchRec& rec);                                        // 0 or an error code
void FindCloseMatch(TSearchRec& rec);
// Removes the folder at path (no trailing backslash) with everything below it, deepest first.
// A junction or symbolic link below it is removed itself and never entered, so nothing
// outside the tree is touched. What cannot be removed (a file still held open, and so the
// folders above it) stays, silently.
void RemoveDirectoryTree(const char* path);
int32_t FileDosDateTime(const char* path);  // DOS date << 16 | time, local; -1 when none
// A new file for writing, opened unshared for sequential writes (disposition CREATE_ALWAYS
// or CREATE_NEW); INVALID_HANDLE_VALUE when it cannot be made.
HANDLE CreateOutputFile(const char* path, DWORD disposition);
// The system's full form of path into resolved (capacity bytes); false when it cannot be
// resolved or does not fit.
bool ResolveFullPath(const char* path, char* resolved, int32_t capacity);
// Stamps the open file's last write with a DOS date and time taken as local time; nothing
// happens for a stamp the system cannot convert (month 0, as some writers store).
void SetLastWriteDosTime(HANDLE handle, uint16_t dosDate, uint16_t dosTime);
void DeleteFilePath(const char* path);
bool IsFile(const char* path);
// Opens a file by its UTF-8 path through CreateFileW (any access, share, disposition and
// flags); INVALID_HANDLE_VALUE with the system's error when it cannot.
HANDLE OpenFilePath(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
// Makes one folder; false when it cannot be made (or exists).
bool MakeDirectoryPath(const char* path);
// Removes one empty folder, or a link to a folder (never what it leads to).
bool RemoveDirectoryPath(const char* path);
bool SetPathAttributes(const char* path, DWORD attributes);
// What the system says of path itself: a link in its last part is reported as a link (with
// FILE_ATTRIBUTE_REPARSE_POINT), not followed. False with the system's error.
bool ReadPathAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA& data);
// Renames a file or a folder; an existing target is never replaced.
bool MovePath(const char* from, const char* to);
// True when a part of path that exists, from its byte at start on up to the whole path, is a
// link (a junction or a symbolic link: FILE_ATTRIBUTE_REPARSE_POINT). A writer that creates
// path below a folder of its own passes that folder's length, and refuses a path that a link
// already there would lead elsewhere. The parts are looked at up to the first one missing.
bool PathCrossesLink(const char* path, int32_t start);

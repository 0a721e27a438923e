// The file and directory services of the sys unit: existence tests, directory trees made and
// removed, raw block I/O and seeks, the directory search and file times as MS-DOS stamps.
// No state of its own; every failure is a result value for the caller to judge.
#include "sys/file_utils.h"

#include "sys/wide_path.h"

namespace {

// The wide calls of this unit, each given its UTF-8 path in the system's form. A path that
// does not convert fails as a missing one would.
// The attributes from ReadPathAttributes: like GetFileAttributesW, it reports a link itself,
// and one import and one copy of the conversion serve both.
DWORD PathAttributes(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ReadPathAttributes(path, data) ? data.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

BOOL MakeDirectory(const char* path) {
  TWidePath wide;
  return ToSystemPath(path, wide) && CreateDirectoryW(wide.Chars, nullptr);
}


BOOL DeletePath(const char* path) {
  TWidePath wide;
  return ToSystemPath(path, wide) && DeleteFileW(wide.Chars);
}


HANDLE FindFirst(const char* pattern, WIN32_FIND_DATAW& data) {
  TWidePath wide;
  if (!ToSystemPath(pattern, wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return FindFirstFileW(wide.Chars, &data);
}

// Attribute bits that a search passes over unless the caller asks for them: hidden,
// system, volume label, directory. Read-only and archive never exclude a result.
constexpr uint32_t ExcludableAttributes = 0x1E;

// Length of the directory part of path[0..length): up to and including the last
// backslash, or 0 when there is none or the only one is the first character.
int32_t DirectoryPartLength(const char* path, int32_t length) {
  int32_t i = length;
  while (i > 0 && path[i - 1] != '\\') --i;
  return i > 1 ? i : 0;
}

// One level of CreateDirectoryTree over path[0..length) of a buffer that it may cut with
// a NUL for a moment. Works in place so that a deep path costs no buffer per level.
void CreateTreeLevel(char* path, int32_t length) {
  if (length == 0) return;
  if (path[length - 1] == '\\') --length;  // one trailing backslash only
  if (length < 3) return;                  // a drive such as C: is never created
  char kept = path[length];
  path[length] = 0;
  bool exists = IsDirectory(path);
  path[length] = kept;
  if (exists) return;
  int32_t parent = DirectoryPartLength(path, length);
  if (parent == length) return;  // a second backslash at the end: the parent is the path itself
  CreateTreeLevel(path, parent);
  kept = path[length];
  path[length] = 0;
  MakeDirectory(path);  // failures show when the caller creates its file
  path[length] = kept;
}

// Local MS-DOS stamp of a UTC file time: date in the high half, time in the low half.
bool DosStamp(const FILETIME& utc, int32_t& stamp) {
  FILETIME local = utc;
  FileTimeToLocalFileTime(&utc, &local);
  WORD date = 0;
  WORD time = 0;
  bool ok = FileTimeToDosDateTime(&local, &date, &time) != FALSE;
  stamp = static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
  return ok;
}

// Moves the search on past results with an excluded attribute and fills the record from
// the first one kept; 0, or the error code of the exhausted search.
uint32_t AcceptMatch(TSearchRec& rec) {
  while ((rec.FindData.dwFileAttributes & static_cast<DWORD>(rec.ExcludedAttributes)) != 0) {
    if (!FindNextFileW(rec.SearchHandle, &rec.FindData)) return GetLastError();
  }
  DosStamp(rec.FindData.ftLastWriteTime, rec.Stamp);
  rec.Size = static_cast<int32_t>(rec.FindData.nFileSizeLow);
  rec.Attributes = static_cast<int32_t>(rec.FindData.dwFileAttributes);
  // A name with a lone surrogate (possible on Windows, never made by us) has no UTF-8
  // spelling: it is reported empty, which every caller passes over.
  if (!WideToUtf8(rec.FindData.cFileName, rec.Name, static_cast<int32_t>(sizeof rec.Name))) rec.Name[0] = 0;
  return 0;
}

// Every result of a search: hidden, system and directory included.
constexpr int32_t AllAttributes = 0x16;

// One level of RemoveDirectoryTree: path (a TText shared by every level, so that a deep tree
// costs no path buffer per level) is the folder; it is the same again on return.
void RemoveTreeLevel(TText& path) {
  int32_t length = path.Length;
  TSearchRec rec;
  if (TextAppendZ(path, "\\*") && FindFirstMatch(path.Chars, AllAttributes, rec) == 0) {
    do {
      path.Length = length;
      path.Chars[length] = 0;
      const char* name = rec.Name;
      if (name[0] == 0 || (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) continue;
      // A path too long to hold is left alone: a cut one would name something else.
      if (!TextAppendZ(path, "\\") || !TextAppendZ(path, name)) continue;
      uint32_t attributes = static_cast<uint32_t>(rec.Attributes);
      if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // The link goes, never what it leads to.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          RemoveDirectoryPath(path.Chars);
        } else {
          DeletePath(path.Chars);
        }
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveTreeLevel(path);
      } else {
        // A read-only file cannot be deleted as it is.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetPathAttributes(path.Chars, FILE_ATTRIBUTE_NORMAL);
        DeletePath(path.Chars);
      }
    } while (FindNextMatch(rec) == 0);
    FindCloseMatch(rec);
  }
  path.Length = length;
  path.Chars[length] = 0;
  RemoveDirectoryPath(path.Chars);
}

}  // namespace

bool IsDirectory(const char* path) {
  DWORD attributes = PathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void DirectoryPart(const char* path, TText& result) {
  TextClear(result);
  int32_t length = CStrLength(path, TextCapacity);
  TextAppend(result, path, DirectoryPartLength(path, length));
}

void CreateDirectoryTree(const char* path) {
  TText copy;
  if (!TextAssignZ(copy, path)) return;  // a cut path would make the wrong folders
  CreateTreeLevel(copy.Chars, copy.Length);
}

void CloseFileHandle(HANDLE handle) { CloseHandle(handle); }

int32_t WriteFileBlock(HANDLE handle, const void* buffer, int32_t count) {
  DWORD written = 0;
  if (!WriteFile(handle, buffer, static_cast<DWORD>(count), &written, nullptr)) return -1;
  return static_cast<int32_t>(written);
}

int32_t ReadFileBlock(HANDLE handle, void* buffer, int32_t count) {
  DWORD read = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(count), &read, nullptr)) return -1;
  return static_cast<int32_t>(read);
}

uint32_t SeekFile(HANDLE handle, int32_t distance, int32_t origin) {
  return SetFilePointer(handle, distance, nullptr, static_cast<DWORD>(origin));
}

uint32_t FindFirstMatch(const char* path, int32_t attributes, TSearchRec& rec) {
  rec.ExcludedAttributes = static_cast<int32_t>(~static_cast<uint32_t>(attributes) & ExcludableAttributes);
  rec.SearchHandle = FindFirst(path, rec.FindData);
  if (rec.SearchHandle == INVALID_HANDLE_VALUE) return GetLastError();
  uint32_t result = AcceptMatch(rec);
  if (result != 0) FindCloseMatch(rec);
  return result;
}

uint32_t FindNextMatch(TSearchRec& rec) {
  if (!FindNextFileW(rec.SearchHandle, &rec.FindData)) return GetLastError();
  return AcceptMatch(rec);
}

void RemoveDirectoryTree(const char* path) {
  TText tree;
  if (TextAssignZ(tree, path)) RemoveTreeLevel(tree);
}

void FindCloseMatch(TSearchRec& rec) {
  if (rec.SearchHandle == INVALID_HANDLE_VALUE) return;
  FindClose(rec.SearchHandle);
  rec.SearchHandle = INVALID_HANDLE_VALUE;
}

int32_t FileDosDateTime(const char* path) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirst(path, data);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  int32_t stamp = 0;
  return DosStamp(data.ftLastWriteTime, stamp) ? stamp : -1;
}

// By its attributes, not its time: a file dated before 1980 or after 2107 has no DOS time and
// is a file all the same (the writer must keep it, not fail to create over it).
bool IsFile(const char* path) {
  DWORD attributes = PathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

HANDLE OpenFilePath(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  TWidePath wide;
  if (!ToSystemPath(path, wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.Chars, access, share, nullptr, disposition, flags, nullptr);
}

HANDLE CreateOutputFile(const char* path, DWORD disposition) {
  return OpenFilePath(path, GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

bool RemoveDirectoryPath(const char* path) {
  TWidePath wide;
  return ToSystemPath(path, wide) && RemoveDirectoryW(wide.Chars);
}

bool SetPathAttributes(const char* path, DWORD attributes) {
  TWidePath wide;
  return ToSystemPath(path, wide) && SetFileAttributesW(wide.Chars, attributes);
}

bool ReadPathAttributes(const char* path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  TWidePath wide;
  return ToSystemPath(path, wide) && GetFileAttributesExW(wide.Chars, GetFileExInfoStandard, &data);
}

bool MovePath(const char* from, const char* to) {
  TWidePath wideFrom;
  TWidePath wideTo;
  return ToSystemPath(from, wideFrom) && ToSystemPath(to, wideTo) && MoveFileW(wideFrom.Chars, wideTo.Chars);
}

bool MakeDirectoryPath(const char* path) { return MakeDirectory(path) != FALSE; }

// Through the wide call, without the \\?\ prefix: the result is compared with other full
// paths of the same kind, and the caller gives it back to the functions here, which add it.
bool ResolveFullPath(const char* path, char* resolved, int32_t capacity) {
  TWidePath wide, full;
  if (!Utf8ToWide(path, wide.Chars, WidePathCapacity)) return false;
  DWORD length = GetFullPathNameW(wide.Chars, WidePathCapacity, full.Chars, nullptr);
  if (length == 0 || length >= static_cast<DWORD>(WidePathCapacity)) return false;
  return WideToUtf8(full.Chars, resolved, capacity);
}

void SetLastWriteDosTime(HANDLE handle, uint16_t dosDate, uint16_t dosTime) {
  FILETIME local, utc;
  if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc))
    SetFileTime(handle, nullptr, nullptr, &utc);
}

void DeleteFilePath(const char* path) { DeletePath(path); }

bool PathCrossesLink(const char* path, int32_t start) {
  TText copy;
  if (!TextAssignZ(copy, path)) return true;  // a cut path cannot be vouched for
  for (int32_t end = start; end <= copy.Length; ++end) {
    char c = copy.Chars[end];
    if (c != '\\' && c != 0) continue;
    if (end == start) continue;  // the folder itself, or a doubled backslash
    copy.Chars[end] = 0;
    DWORD attributes = PathAttributes(copy.Chars);
    copy.Chars[end] = c;
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;  // nothing below it exists
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
  }
  return false;
}

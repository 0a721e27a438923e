// The launcher's working folders and their markers: making a uniquely named folder, holding
// its marker, and sweeping the folders that killed or crashed launchers left behind. Knows
// nothing of packages or of the cache's record.
#include "launcher/private_folder.h"

#include "sfxeng/engine.h"
#include "sys/file_utils.h"
#include "sys/wide_path.h"

namespace {

// The share mode of every user of a folder: others may read and write the marker too (the
// cache's users update its record), but an open that shares nothing is refused while any
// user holds it, and that open is how the sweep asks "is anybody there?".
constexpr DWORD UsersShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool SameLetters(const char* a, const char* b, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

bool IsReparsePoint(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return ReadPathAttributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool JoinPath(TText& path, const char* folder, const char* name) {
  if (!TextAssignZ(path, folder)) return false;
  if (path.Length > 0 && path.Chars[path.Length - 1] != '\\' && !TextAppendZ(path, "\\")) return false;
  return TextAppendZ(path, name) && path.Length < TextCapacity - 1;
}

bool PackageHasMarkerName(const EngineState& e) {
  int32_t markerLength = static_cast<int32_t>(sizeof MarkerName) - 1;
  for (int32_t i = 0; i < EntryCount(e); ++i) {
    const char* name = e.Package.EntryTable.Items[i].FullName;
    if (CStrLength(name, markerLength + 1) == markerLength && SameLetters(name, MarkerName, markerLength)) return true;
  }
  return false;
}

bool MakeUniqueFolder(const char* parent, const char* prefix, char* folder, int32_t capacity) {
  WCHAR wideParent[MAX_PATH];
  WCHAR widePrefix[4];
  WCHAR wideName[MAX_PATH];
  if (!Utf8ToWide(parent, wideParent, MAX_PATH) || !Utf8ToWide(prefix, widePrefix, 4) ||
      GetTempFileNameW(wideParent, widePrefix, 0, wideName) == 0) {
    return false;
  }
  // The system made a file of that name to reserve it; the folder takes its place.
  if (!WideToUtf8(wideName, folder, capacity)) return false;
  DeleteFilePath(folder);
  return MakeDirectoryPath(folder);
}

HANDLE CreateMarker(const char* folder) {
  TText path;
  if (!JoinPath(path, folder, MarkerName)) return INVALID_HANDLE_VALUE;
  return OpenFilePath(path.Chars, GENERIC_READ | GENERIC_WRITE, UsersShare, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
}

HANDLE OpenMarker(const char* folder) {
  TText path;
  if (!JoinPath(path, folder, MarkerName)) return INVALID_HANDLE_VALUE;
  if (IsReparsePoint(path.Chars)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return OpenFilePath(path.Chars, GENERIC_READ | GENERIC_WRITE, UsersShare, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

bool RemoveAbandonedFolder(const char* folder) {
  TText path;
  if (!JoinPath(path, folder, MarkerName) || IsReparsePoint(path.Chars)) return false;
  // Unshared: refused at once while a user holds it, and then refusing every new user.
  HANDLE marker = OpenFilePath(path.Chars, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (marker == INVALID_HANDLE_VALUE) return false;
  // Everything but the marker goes while it is held (Windows keeps a file that is open
  // without delete sharing), then the marker and the folder.
  RemoveDirectoryTree(folder);
  CloseHandle(marker);
  RemoveDirectoryTree(folder);
  return !IsDirectory(folder);
}

void RemoveAbandonedFolders(const char* parent, const char* pattern, const char* keep) {
  TText path;
  TSearchRec rec;
  if (!JoinPath(path, parent, pattern) ||
      FindFirstMatch(path.Chars, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, rec) != 0) {
    return;
  }
  do {
    uint32_t attributes = static_cast<uint32_t>(rec.Attributes);
    const char* name = rec.Name;
    // No launcher's folder begins with a dot: "." and ".." (and others) are passed over.
    // Compared with its NUL, keep matches only a name of its own length.
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != FILE_ATTRIBUTE_DIRECTORY ||
        name[0] == '.' || (keep != nullptr && SameLetters(name, keep, CStrLength(keep, MAX_PATH) + 1))) {
      continue;
    }
    if (JoinPath(path, parent, name)) RemoveAbandonedFolder(path.Chars);
  } while (FindNextMatch(rec) == 0);
  FindCloseMatch(rec);
}

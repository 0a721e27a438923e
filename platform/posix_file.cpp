// POSIX stand-ins for the Windows file and directory calls: a handle table over file
// descriptors and directory streams, Windows error codes, and the read-only attribute
// modelled by the write permission bits. Times are in posix_time.cpp.
//
// What is modelled and what is not:
// - Read-only is "no write permission bit set". The checks are made here, not left to the
//   kernel, because tests run as root and root may write to anything.
// - A file that is not a directory reports FILE_ATTRIBUTE_ARCHIVE (as NTFS and wine do for
//   a file written once), plus FILE_ATTRIBUTE_READONLY where it applies. Hidden and system
//   are never reported; a leading '.' means nothing here.
// - Share modes are modelled coarsely, with advisory locks (flock), so that they hold between
//   processes as between handles: an open that shares nothing (share mode 0) and one that
//   shares writing (FILE_SHARE_WRITE) exclude each other, and two that share nothing do, with
//   ERROR_SHARING_VIOLATION for the later one. Opens that share reading alone take part in
//   nothing, and opens that share writing never exclude each other. Deleting an open file still works: a file held open
//   against deletion by another process is modelled by the fault switch (FaultDeleteFile).
// - A symbolic link stands for a Windows link (a junction or symbolic link): a search reports
//   it with FILE_ATTRIBUTE_REPARSE_POINT, plus FILE_ATTRIBUTE_DIRECTORY when it leads to a
//   folder; RemoveDirectoryA removes a link to a folder (never what it leads to) and
//   DeleteFileA a link to a file, while DeleteFileA refuses a link to a folder;
//   GetFileAttributesA reports a link as itself, as a search does. The other calls follow
//   links, as Windows does for the files they open.
// - Name matching is case-sensitive, as the underlying file system is, except that a search's
//   wildcards match names in any letter case, as Windows's do (QVZ*.tmp finds QVZ1.TMP).
// - The ANSI calls pass their bytes to the file system unchanged; the wide calls
//   (posix_wide.cpp) spell their names in UTF-8, so that both kinds of call name the same
//   files where the ANSI text is UTF-8. The tests' ANSI names are.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/fault_hooks.h"
#include "platform/posix_shared.h"
#include "platform/posix_win.h"

namespace {

// Longest translated path we hold, NUL included (Linux's PATH_MAX).
constexpr int PathLimit = 4096;

// Per thread, as on Windows.
thread_local DWORD LastError = ERROR_SUCCESS;

// The matches still to come of one directory search.
struct TSearch {
  DIR* Folder;                // nullptr once exhausted (or for a plain name)
  char FolderPath[PathLimit];  // with a trailing '/'
  char Pattern[PathLimit];
};

enum TSlotKind { SlotFree, SlotFile, SlotSearch };

struct TSlot {
  TSlotKind Kind;
  int Fd;
  bool CanRead;
  bool CanWrite;
  TSearch* Search;
};

// Handles are (slot + 1) * 4: small, never 0 and never INVALID_HANDLE_VALUE. As on Windows,
// threads may open and close handles at once: a slot is taken and given back under the lock.
constexpr int SlotCount = 1024;
TSlot Slots[SlotCount];
std::mutex SlotLock;

HANDLE HandleOf(int slot) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>((slot + 1) * 4)); }

TSlot* SlotOf(HANDLE handle, TSlotKind kind) {
  intptr_t value = reinterpret_cast<intptr_t>(handle);
  if (value <= 0 || value % 4 != 0 || value / 4 > SlotCount) return nullptr;
  TSlot* slot = &Slots[value / 4 - 1];
  return slot->Kind == kind ? slot : nullptr;
}

// Takes a free slot for the record given; -1 when every slot is in use.
int TakeSlot(const TSlot& record) {
  std::lock_guard<std::mutex> lock(SlotLock);
  for (int i = 0; i < SlotCount; ++i) {
    if (Slots[i].Kind == SlotFree) {
      Slots[i] = record;
      return i;
    }
  }
  return -1;
}

void GiveBackSlot(TSlot* slot) {
  std::lock_guard<std::mutex> lock(SlotLock);
  *slot = TSlot{SlotFree, -1, false, false, nullptr};
}

template <typename T>
T Fail(DWORD code, T result) {
  LastError = code;
  return result;
}

// The name with '\' turned into '/'. An empty name or one that does not fit fails with
// the code Windows gives for it.
bool ToPosixPath(LPCSTR name, char (&out)[PathLimit]) {
  if (name == nullptr || name[0] == 0) return Fail(ERROR_PATH_NOT_FOUND, false);
  int i = 0;
  for (; name[i] != 0; ++i) {
    if (i == PathLimit - 1) return Fail(ERROR_FILENAME_EXCED_RANGE, false);
    out[i] = name[i] == '\\' ? '/' : name[i];
  }
  out[i] = 0;
  return true;
}

bool IsFolder(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file in an existing folder (ERROR_FILE_NOT_FOUND) from a missing
// or non-folder part on the way (ERROR_PATH_NOT_FOUND).
DWORD MissingCode(const char* path) {
  char parent[PathLimit];
  size_t length = strlen(path);
  memcpy(parent, path, length + 1);
  while (length > 1 && parent[length - 1] == '/') parent[--length] = 0;
  char* slash = strrchr(parent, '/');
  if (slash == nullptr) return ERROR_FILE_NOT_FOUND;  // relative to the current folder
  slash[slash == parent ? 1 : 0] = 0;
  return IsFolder(parent) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD PathErrorCode(int error, const char* path) {
  if (error == ENOENT) return MissingCode(path);
  return PosixErrorCode(error);
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnly(st)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// True for a symbolic link whose target is a folder.
bool IsFolderLink(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && IsFolder(path);
}

// st is the lstat of path: a link is reported as itself, with the kind of what it leads to.
void FillFindData(const struct stat& st, const char* path, const char* name, WIN32_FIND_DATAA* data) {
  memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(st);
  if (S_ISLNK(st.st_mode)) {
    data->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT | (IsFolder(path) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  }
  // POSIX keeps no creation time; the status-change time is the nearest.
  data->ftCreationTime = PosixToFileTime(st.st_ctim);
  data->ftLastAccessTime = PosixToFileTime(st.st_atim);
  data->ftLastWriteTime = PosixToFileTime(st.st_mtim);
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  // Cut at MAX_PATH - 1 bytes; the memset above left the terminating NUL.
  size_t length = strnlen(name, MAX_PATH - 1);
  memcpy(data->cFileName, name, length);
}

bool HasWildcard(const char* name) { return strpbrk(name, "*?") != nullptr; }

// The next entry of the search's folder that matches its pattern, or false at the end.
bool NextMatch(TSearch* search, WIN32_FIND_DATAA* data) {
  while (search->Folder != nullptr) {
    dirent* entry = readdir(search->Folder);
    if (entry == nullptr) {
      closedir(search->Folder);
      search->Folder = nullptr;
      break;
    }
    if (fnmatch(search->Pattern, entry->d_name, FNM_CASEFOLD) != 0) continue;
    char path[2 * PathLimit];
    snprintf(path, sizeof path, "%s%s", search->FolderPath, entry->d_name);
    struct stat st;
    if (lstat(path, &st) != 0) continue;  // gone since the listing
    FillFindData(st, path, entry->d_name, data);
    return true;
  }
  return false;
}

void ReleaseSearch(TSlot* slot) {
  if (slot->Search->Folder != nullptr) closedir(slot->Search->Folder);
  free(slot->Search);
  GiveBackSlot(slot);
}

}  // namespace

int PosixFileDescriptor(HANDLE handle) {
  TSlot* slot = SlotOf(handle, SlotFile);
  return slot != nullptr ? slot->Fd : Fail(ERROR_INVALID_HANDLE, -1);
}

DWORD PosixErrorCode(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_GEN_FAILURE;
    default: return ERROR_GEN_FAILURE;
  }
}

std::string PosixUtf8FromWide(LPCWSTR wide, int count) {
  std::string out;
  if (wide == nullptr) return out;
  for (int i = 0; count < 0 ? wide[i] != 0 : i < count; ++i) {
    uint32_t unit = wide[i];
    uint32_t code = unit;
    if (unit >= 0xD800 && unit < 0xDC00 && (count < 0 || i + 1 < count) && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000) {
      code = 0x10000 + ((unit - 0xD800) << 10) + (wide[++i] - 0xDC00u);
    } else if (unit >= 0xD800 && unit < 0xE000) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::u16string PosixWideFromUtf8(const char* text, int count) {
  std::u16string out;
  if (text == nullptr) return out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = count < 0 ? p + strlen(text) : p + count;
  while (p < end) {
    uint32_t lead = *p++;
    int more = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    uint32_t code = more == 0 ? lead : more == 1 ? lead & 0x1F : more == 2 ? lead & 0x0F : lead & 0x07;
    bool good = more >= 0 && end - p >= more;
    for (int k = 0; good && k < more; ++k) {
      if ((p[k] & 0xC0) != 0x80) good = false;
      code = code << 6 | (p[k] & 0x3Fu);
    }
    if (!good) {
      out += u'\uFFFD';
      continue;
    }
    p += more;
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

DWORD GetLastError() { return LastError; }
void SetLastError(DWORD code) { LastError = code; }

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
  if (StandInCallFails(FaultCreateFile)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  bool canRead = (access & GENERIC_READ) != 0;
  bool canWrite = (access & GENERIC_WRITE) != 0;
  int mode = canWrite ? (canRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  mode |= O_CLOEXEC;
  bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  DWORD successCode = ERROR_SUCCESS;

  struct stat st;
  if (stat(path, &st) == 0) {
    if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    // A folder cannot be opened as a file.
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (IsReadOnly(st) && (canWrite || truncates)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (truncates) mode |= O_TRUNC;
    // Windows reports that an existing file was opened where it would have created one.
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) successCode = ERROR_ALREADY_EXISTS;
  } else {
    if (errno != ENOENT) return Fail(PathErrorCode(errno, path), INVALID_HANDLE_VALUE);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return Fail(MissingCode(path), INVALID_HANDLE_VALUE);
    mode |= O_CREAT | O_EXCL;
  }

  mode_t permissions = (flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  // The sharing check comes before the truncation, as on Windows: a refused open changes
  // nothing.
  bool truncateAfterLock = (mode & O_TRUNC) != 0;
  mode &= ~O_TRUNC;
  int fd = open(path, mode, permissions);
  if (fd < 0) return Fail(PathErrorCode(errno, path), INVALID_HANDLE_VALUE);
  int lock = share == 0 ? LOCK_EX : (share & FILE_SHARE_WRITE) != 0 ? LOCK_SH : 0;
  if (lock != 0 && flock(fd, lock | LOCK_NB) != 0) {
    close(fd);
    return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
  if (truncateAfterLock && ftruncate(fd, 0) != 0) {
    close(fd);
    return Fail(PosixErrorCode(errno), INVALID_HANDLE_VALUE);
  }
  int slot = TakeSlot(TSlot{SlotFile, fd, canRead, canWrite, nullptr});
  if (slot < 0) {
    close(fd);
    return Fail(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  }
  LastError = successCode;
  return HandleOf(slot);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flags, HANDLE templ) {
  if (name == nullptr) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  return CreateFileA(PosixNameFromWide(name).c_str(), access, share, security, disposition, flags, templ);
}

std::string PosixAnsiSpelling(const std::string& utf8) {
  std::u16string wide = PosixWideFromUtf8(utf8.c_str());
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    if (wide[i] <= 0xFF) {
      out += PosixUtf8FromWide(&wide[i], 1);
      continue;
    }
    out += '?';
    // A surrogate pair is one character.
    if (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) ++i;
  }
  return out;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED) {
  if (read != nullptr) *read = 0;
  if (StandInCallFails(FaultReadFile)) return Fail(ERROR_READ_FAULT, FALSE);
  TSlot* slot = SlotOf(file, SlotFile);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!slot->CanRead) return Fail(ERROR_ACCESS_DENIED, FALSE);
  DWORD done = 0;
  while (done < count) {
    ssize_t got = ::read(slot->Fd, static_cast<char*>(buffer) + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(PosixErrorCode(errno), FALSE);
    done += static_cast<DWORD>(got);
    // A file gives fewer bytes than asked only at its end: a short read, still a success,
    // and no further call to learn that nothing follows.
    if (got == 0 || done < count) break;
  }
  if (read != nullptr) *read = done;
  LastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED) {
  if (written != nullptr) *written = 0;
  if (StandInCallFails(FaultWriteFile)) return Fail(ERROR_WRITE_FAULT, FALSE);
  TSlot* slot = SlotOf(file, SlotFile);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!slot->CanWrite) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // A full disk modelled by the fault switch: what still fits goes down, the call succeeds.
  DWORD allowed = StandInWriteAllowance(count);
  DWORD done = 0;
  while (done < allowed) {
    ssize_t put = ::write(slot->Fd, static_cast<const char*>(buffer) + done, allowed - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      StandInWriteDone(done);
      return Fail(PosixErrorCode(errno), FALSE);
    }
    done += static_cast<DWORD>(put);
  }
  StandInWriteDone(done);
  if (written != nullptr) *written = done;
  LastError = ERROR_SUCCESS;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  if (StandInCallFails(FaultSetFilePointer)) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  TSlot* slot = SlotOf(file, SlotFile);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  // Without a high part the distance is a signed 32-bit number; with one, the two halves
  // make one signed 64-bit distance.
  int64_t move = distanceHigh == nullptr
                     ? static_cast<int64_t>(distance)
                     : static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance));
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(slot->Fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(slot->Fd, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (base < 0) return Fail(PosixErrorCode(errno), INVALID_SET_FILE_POINTER);
  if (move > 0 && base > INT64_MAX - move) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  int64_t target = base + move;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // A position that a 32-bit result cannot carry fails when the caller gave no high part.
  if (distanceHigh == nullptr && target > 0xFFFFFFFELL) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  if (lseek(slot->Fd, static_cast<off_t>(target), SEEK_SET) < 0)
    return Fail(PosixErrorCode(errno), INVALID_SET_FILE_POINTER);
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  LastError = ERROR_SUCCESS;  // so that a position whose low half is 0xFFFFFFFF is not taken for a failure
  return static_cast<DWORD>(target);
}

BOOL CloseHandle(HANDLE object) {
  if (PosixCloseThread(object)) return TRUE;
  TSlot* slot = SlotOf(object, SlotFile);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  close(slot->Fd);
  GiveBackSlot(slot);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return FALSE;
  struct stat st;
  if (lstat(path, &st) != 0) return Fail(PathErrorCode(errno, path), FALSE);
  if (S_ISDIR(st.st_mode) || IsFolderLink(path)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (StandInCallFails(FaultDeleteFile)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  // Windows refuses to delete a read-only file; unlink would not care.
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (unlink(path) != 0) return Fail(PathErrorCode(errno, path), FALSE);
  return TRUE;
}

// A link is reported as itself, as Windows reports a junction or symbolic link: the link's
// mark with the kind of what it leads to, also when it leads nowhere.
DWORD GetFileAttributesA(LPCSTR name) {
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (lstat(path, &st) != 0) return Fail(PathErrorCode(errno, path), INVALID_FILE_ATTRIBUTES);
  if (S_ISLNK(st.st_mode))
    return FILE_ATTRIBUTE_REPARSE_POINT | (IsFolder(path) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  return AttributesOf(st);
}

// Only the read-only bit has a POSIX counterpart: it clears every write permission bit;
// without it the owner may write again. The other bits are accepted and dropped.
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return FALSE;
  struct stat st;
  if (stat(path, &st) != 0) return Fail(PathErrorCode(errno, path), FALSE);
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~static_cast<mode_t>(0222)) : (mode | 0200);
  if (chmod(path, mode) != 0) return Fail(PathErrorCode(errno, path), FALSE);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
  if (StandInCallFails(FaultCreateDirectory)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return FALSE;
  if (mkdir(path, 0777) != 0) {
    // A missing parent is a missing path, not a missing file.
    DWORD code = errno == ENOENT ? ERROR_PATH_NOT_FOUND : PosixErrorCode(errno);
    return Fail(code, FALSE);
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return FALSE;
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  if (IsFolderLink(path)) {
    if (unlink(path) != 0) return Fail(PathErrorCode(errno, path), FALSE);
    return TRUE;
  }
  if (rmdir(path) != 0) {
    int error = errno;
    if (error == EEXIST || error == ENOTEMPTY) return Fail(ERROR_DIR_NOT_EMPTY, FALSE);
    // rmdir of a file: Windows says "the directory name is invalid".
    if (error == ENOTDIR && !IsFolder(path) && MissingCode(path) == ERROR_FILE_NOT_FOUND)
      return Fail(ERROR_DIRECTORY, FALSE);
    return Fail(PathErrorCode(error, path), FALSE);
  }
  return TRUE;
}

// The pattern is a path whose last part may hold '*' and '?'. "*.*" matches every name, as
// on Windows, also names without a dot. A name without wildcards matches only itself.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  char path[PathLimit];
  if (!ToPosixPath(pattern, path)) return INVALID_HANDLE_VALUE;
  char* slash = strrchr(path, '/');
  const char* last = slash != nullptr ? slash + 1 : path;
  // A pattern that ends in a separator names no file.
  if (*last == 0) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  TSearch* search = static_cast<TSearch*>(malloc(sizeof(TSearch)));
  if (search == nullptr) return Fail(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  search->Folder = nullptr;
  size_t folderLength = static_cast<size_t>(last - path);
  memcpy(search->FolderPath, path, folderLength);
  search->FolderPath[folderLength] = 0;
  snprintf(search->Pattern, sizeof search->Pattern, "%s", strcmp(last, "*.*") == 0 ? "*" : last);
  const char* folder = folderLength > 0 ? search->FolderPath : ".";
  int slot = TakeSlot(TSlot{SlotSearch, -1, false, false, search});
  if (slot < 0) {
    free(search);
    return Fail(ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  }

  if (!IsFolder(folder)) {
    ReleaseSearch(&Slots[slot]);
    return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  if (!HasWildcard(search->Pattern)) {
    struct stat st;
    if (lstat(path, &st) != 0) {
      ReleaseSearch(&Slots[slot]);
      return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    FillFindData(st, path, last, data);
  } else {
    search->Folder = opendir(folder);
    if (search->Folder == nullptr) {
      DWORD code = PathErrorCode(errno, folder);
      ReleaseSearch(&Slots[slot]);
      return Fail(code, INVALID_HANDLE_VALUE);
    }
    if (!NextMatch(search, data)) {
      ReleaseSearch(&Slots[slot]);
      return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
  }
  LastError = ERROR_SUCCESS;
  return HandleOf(slot);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  TSlot* slot = SlotOf(handle, SlotSearch);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!NextMatch(slot->Search, data)) return Fail(ERROR_NO_MORE_FILES, FALSE);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  TSlot* slot = SlotOf(handle, SlotSearch);
  if (slot == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  ReleaseSearch(slot);
  return TRUE;
}

// Makes the name absolute against the current folder and resolves "." and ".." parts,
// without looking at the file system; the result uses backslashes. A trailing separator is
// kept, as Windows keeps it.
DWORD GetFullPathNameA(LPCSTR name, DWORD length, LPSTR buffer, LPSTR* filePart) {
  if (name == nullptr || name[0] == 0) return Fail(ERROR_INVALID_NAME, 0u);
  char joined[2 * PathLimit];
  bool absolute = name[0] == '\\' || name[0] == '/';
  if (absolute) {
    snprintf(joined, sizeof joined, "%s", name);
  } else {
    char cwd[PathLimit];
    if (getcwd(cwd, sizeof cwd) == nullptr) return Fail(PosixErrorCode(errno), 0u);
    snprintf(joined, sizeof joined, "%s/%s", cwd, name);
  }
  char out[2 * PathLimit];
  size_t used = 0;
  out[used++] = '\\';
  const char* p = joined;
  while (*p != 0) {
    while (*p == '\\' || *p == '/') ++p;
    const char* start = p;
    while (*p != 0 && *p != '\\' && *p != '/') ++p;
    size_t part = static_cast<size_t>(p - start);
    if (part == 0 || (part == 1 && start[0] == '.')) continue;
    if (part == 2 && start[0] == '.' && start[1] == '.') {
      while (used > 1 && out[used - 1] != '\\') --used;  // drop the last part...
      if (used > 1) --used;                              // ...and its separator
      continue;
    }
    if (used + part + 2 > sizeof out) return Fail(ERROR_FILENAME_EXCED_RANGE, 0u);
    if (used > 1) out[used++] = '\\';
    memcpy(out + used, start, part);
    used += part;
  }
  size_t nameLength = strlen(name);
  bool trailing = name[nameLength - 1] == '\\' || name[nameLength - 1] == '/';
  if (trailing && used > 1) out[used++] = '\\';
  out[used] = 0;
  if (used + 1 > length) return static_cast<DWORD>(used + 1);  // the size the caller needs
  memcpy(buffer, out, used + 1);
  if (filePart != nullptr) *filePart = out[used - 1] == '\\' ? nullptr : buffer + (strrchr(out, '\\') - out) + 1;
  return static_cast<DWORD>(used);
}

// What a search reports for the name itself: a link is reported as itself (the call does not
// follow a link in the last part of the name, as on Windows), the parts before it are followed.
BOOL GetFileAttributesExA(LPCSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || info == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  char path[PathLimit];
  if (!ToPosixPath(name, path)) return FALSE;
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  struct stat st;
  if (lstat(path, &st) != 0) return Fail(PathErrorCode(errno, path), FALSE);
  WIN32_FIND_DATAA found;
  FillFindData(st, path, "", &found);
  WIN32_FILE_ATTRIBUTE_DATA* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = found.dwFileAttributes;
  data->ftCreationTime = found.ftCreationTime;
  data->ftLastAccessTime = found.ftLastAccessTime;
  data->ftLastWriteTime = found.ftLastWriteTime;
  data->nFileSizeHigh = found.nFileSizeHigh;
  data->nFileSizeLow = found.nFileSizeLow;
  return TRUE;
}

// Renames a file or a folder; an existing target, even an empty folder, is never replaced
// (ERROR_ALREADY_EXISTS), which rename(2) alone would do for a folder.
BOOL MoveFileA(LPCSTR existing, LPCSTR target) {
  if (StandInCallFails(FaultMoveFile)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  char from[PathLimit];
  char to[PathLimit];
  if (!ToPosixPath(existing, from) || !ToPosixPath(target, to)) return FALSE;
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST || errno == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    return Fail(PathErrorCode(errno, from), FALSE);
  }
  return TRUE;
}

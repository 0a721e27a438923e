// The program that start-bench's packages launch: it notes the moment it starts and ends at
// once, so that a package's time to its program is the launcher's own work. The moment is
// QueryPerformanceCounter's count, which every process under one wine server reads from the
// same monotonic clock; it goes, as "started=COUNT", to the file that QB_START_STAMP names, a
// path outside the package's private folder (which the launcher removes afterwards).
// With QB_START_CHECK set it then counts the files and bytes in its own folder and below and
// adds " files=N bytes=B": a run that checks the launcher unpacked everything, made only
// outside the timed runs, since the count itself takes time before the program ends. Names
// that begin with a dot are left out: the launcher's own (its marker) are such, the tree's never.
#include <windows.h>

namespace {

// Decimal digits of VALUE after TEXT[*AT], moving *AT on.
void PutNumber(char* text, int* at, unsigned long long value) {
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) text[(*at)++] = reversed[--n];
}

void PutText(char* text, int* at, const char* words) {
  while (*words != 0) text[(*at)++] = *words++;
}

// Counts the files under FOLDER (a path ending in a backslash, with room behind it).
void CountFiles(wchar_t* folder, size_t length, unsigned long long* files, unsigned long long* bytes) {
  if (length + 2 >= 32768) return;
  folder[length] = L'*';
  folder[length + 1] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(folder, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.') continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      size_t end = length;
      while (*name != 0 && end + 2 < 32768) folder[end++] = *name++;
      folder[end++] = L'\\';
      CountFiles(folder, end, files, bytes);
    } else {
      *files += 1;
      *bytes += static_cast<unsigned long long>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

wchar_t Folder[32768];

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"QB_START_STAMP", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 3;
  char text[128];
  int at = 0;
  PutText(text, &at, "started=");
  PutNumber(text, &at, static_cast<unsigned long long>(now.QuadPart));
  if (GetEnvironmentVariableW(L"QB_START_CHECK", nullptr, 0) != 0) {
    DWORD n = GetModuleFileNameW(nullptr, Folder, 32768);
    while (n > 0 && Folder[n - 1] != L'\\') --n;
    unsigned long long files = 0, bytes = 0;
    CountFiles(Folder, n, &files, &bytes);
    PutText(text, &at, " files=");
    PutNumber(text, &at, files);
    PutText(text, &at, " bytes=");
    PutNumber(text, &at, bytes);
  }
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text, static_cast<DWORD>(at), &written, nullptr);
  CloseHandle(file);
  return ok && written == static_cast<DWORD>(at) ? 0 : 5;
}

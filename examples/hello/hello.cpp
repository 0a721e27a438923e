// The example program that the demo package launches: writes a greeting and where it runs
// (its own path, its current folder, the files beside it) to quillbox-hello.txt in the
// current folder, which it inherits from the package's launcher. No window.
// Build: i686-w64-mingw32-g++ -Os -s -static -mwindows hello.cpp -o hello.exe
#include <windows.h>
#include <stdio.h>
#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char self[MAX_PATH + 1] = "";
  char here[MAX_PATH + 1] = "";
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  GetCurrentDirectoryA(MAX_PATH, here);
  FILE* out = fopen("quillbox-hello.txt", "w");
  if (out == nullptr) return 1;
  fprintf(out, "Hello from a Quillbox package!\n");
  fprintf(out, "I run as %s\n", self);
  fprintf(out, "My current folder is %s\n", here);
  // The files that came with me, unpacked into the package's private folder.
  char pattern[MAX_PATH + 3];
  snprintf(pattern, sizeof pattern, "%s", self);
  char* slash = strrchr(pattern, '\\');
  if (slash != nullptr) strcpy(slash + 1, "*");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (found.cFileName[0] != '.') fprintf(out, "Beside me: %s\n", found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  fclose(out);
  return 0;
}

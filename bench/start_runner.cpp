// start-bench's runner: starts one package with its own temporary folder and times it from
// inside wine, so that starting wine's own processes for the runner is not counted. It sets
// TEMP and TMP (under wine they come from the prefix's registry, not from Linux) and
// QB_START_STAMP, where start_probe.exe writes its start (and QB_START_CHECK with "check");
// then it starts the package, waits for it to end, and prints one line of
// QueryPerformanceCounter counts and what the probe wrote:
//   begun=B ended=E frequency=F exit=CODE started=S [files=N bytes=B]
// B just before CreateProcessW, S the program's start, E once the package (which waits for
// its program and removes what it unpacked) has ended.
// Usage: start_runner TEMPFOLDER STAMPFILE PACKAGE [check]
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && !(argc == 5 && wcscmp(argv[4], L"check") == 0)) {
    fprintf(stderr, "usage: start_runner TEMPFOLDER STAMPFILE PACKAGE [check]\n");
    return 2;
  }
  SetEnvironmentVariableW(L"TEMP", argv[1]);
  SetEnvironmentVariableW(L"TMP", argv[1]);
  SetEnvironmentVariableW(L"QB_START_STAMP", argv[2]);
  SetEnvironmentVariableW(L"QB_START_CHECK", argc == 5 ? L"1" : nullptr);
  DeleteFileW(argv[2]);
  wchar_t command[MAX_PATH + 3];
  _snwprintf(command, MAX_PATH + 3, L"\"%ls\"", argv[3]);
  command[MAX_PATH + 2] = 0;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  LARGE_INTEGER frequency, begun, ended;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begun);
  if (!CreateProcessW(argv[3], command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    fprintf(stderr, "start_runner: cannot start the package (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  QueryPerformanceCounter(&ended);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  char text[128] = {};
  HANDLE file = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD got = 0;
    ReadFile(file, text, sizeof text - 1, &got, nullptr);
    CloseHandle(file);
  }
  printf("begun=%lld ended=%lld frequency=%lld exit=%lu %s\n", begun.QuadPart, ended.QuadPart, frequency.QuadPart, code,
         text);
  return 0;
}

// Starts a program with its own temporary folder: sets TEMP and TMP (GetTempPathW reads TMP
// first) and starts it, waits, and exits with its exit code. Under wine the temporary folder
// otherwise comes from the prefix's registry, not from the Linux environment. Wide throughout,
// so that both paths may hold characters outside the ANSI code page. ARGUMENTS, when given,
// go behind the program's quoted name on its command line as they are. Prints begun=T, the
// moment it starts the program as a FILETIME (100 ns units), and exit=CODE.
// Usage: runner TEMPFOLDER PROGRAM [ARGUMENTS]
#include <windows.h>
#include <stdio.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: runner TEMPFOLDER PROGRAM [ARGUMENTS]\n");
    return 2;
  }
  SetEnvironmentVariableW(L"TEMP", argv[1]);
  SetEnvironmentVariableW(L"TMP", argv[1]);
  std::wstring command = std::wstring(L"\"") + argv[2] + L"\"";
  if (argc == 4) command += std::wstring(L" ") + argv[3];
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  FILETIME begun;
  GetSystemTimeAsFileTime(&begun);
  printf("begun=%llu\n", static_cast<unsigned long long>(begun.dwHighDateTime) << 32 | begun.dwLowDateTime);
  if (!CreateProcessW(argv[2], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    fprintf(stderr, "runner: cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  printf("exit=%lu\n", code);
  return static_cast<int>(code);
}

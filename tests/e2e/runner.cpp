// Starts a program with its own temporary folder: sets TEMP and TMP (GetTempPathA reads TMP
// first) and starts it, waits, and exits with its exit code. Under wine the temporary folder
// otherwise comes from the prefix's registry, not from the Linux environment.
// Usage: runner TEMPFOLDER PROGRAM
#include <windows.h>
#include <stdio.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: runner TEMPFOLDER PROGRAM\n");
    return 2;
  }
  SetEnvironmentVariableA("TEMP", argv[1]);
  SetEnvironmentVariableA("TMP", argv[1]);
  std::string command = std::string("\"") + argv[2] + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessA(argv[2], &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    fprintf(stderr, "runner: cannot start %s (error %lu)\n", argv[2], GetLastError());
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

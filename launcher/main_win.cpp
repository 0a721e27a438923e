// Entry point of quillbox-stub.exe. The program needs nothing of the C run-time start-up (no
// argv, since the launch sequence takes the package's arguments from GetCommandLineW; no
// static constructors, no atexit work; msvcrt initialises its heap itself), so
// the image's entry is this function and the start-up code stays out of every package.
// It restricts the DLL search before anything else can load a library, runs the launch
// sequence, and exits with the code the sequence gives: the launched program's, or one of the launcher's own (launch.h).
#include "launcher/dll_search.h"
#include "launcher/launch.h"
#include "platform/platform.h"

extern "C" void WINAPI QuillboxStart() {
  RestrictDllSearch();
  uint32_t exitCode = RunLaunchSequence();
  ExitProcess(exitCode);
}

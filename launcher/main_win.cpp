// Entry point of quillbox-stub.exe. The program needs nothing of the C run-time start-up (no
// arguments, no static constructors, no atexit work; msvcrt initialises its heap itself), so
// the image's entry is this function and the start-up code stays out of every package.
// It restricts the DLL search before anything else can load a library, runs the launch
// sequence between the engine's start-up and finalisation, and exits with 0 on every path.
#include "launcher/dll_search.h"
#include "launcher/launch.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"

extern "C" void WINAPI QuillboxStart() {
  RestrictDllSearch();
  EngineStartup();
  RunLaunchSequence();
  EngineFinalise();
  ExitProcess(0);
}

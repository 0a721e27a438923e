// Entry point of quillbox-stub.exe: restricts the DLL search before anything else can load a
// library, then runs the launch sequence between the engine's start-up and finalisation. The
// exit code is 0 on every path.
#include "launcher/dll_search.h"
#include "launcher/launch.h"
#include "platform/platform.h"
#include "sfxeng/engine.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  RestrictDllSearch();
  EngineStartup();
  RunLaunchSequence();
  EngineFinalise();
  return 0;
}

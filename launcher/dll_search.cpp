// DLL search restriction, run first thing by the program. SetDefaultDllDirectories is looked up
// at run time because older systems lack it; there the SetDllDirectoryA call still removes the
// current folder from the search.
#include "launcher/dll_search.h"

#include "platform/platform.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x800u
#endif

namespace {
typedef BOOL(WINAPI* TSetDefaultDllDirectories)(DWORD flags);
}

void RestrictDllSearch() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
  if (found != nullptr) {
    reinterpret_cast<TSetDefaultDllDirectories>(reinterpret_cast<void (*)()>(found))(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  SetDllDirectoryA("");
}

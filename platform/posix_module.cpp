// The POSIX stand-ins for the module calls of a program that ships (the host tool): its own
// file as the kernel names it. The tests' stand-ins script this path (posix_process.cpp).
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/posix_shared.h"
#include "platform/posix_win.h"

namespace {

// The program's own file with backslashes, or "" when the system does not say.
std::string OwnFileName() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, static_cast<size_t>(n));
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// Copies count units of text and a NUL into a buffer of size units; Windows cuts a path
// that does not fit and then reports the full buffer size.
template <typename TChar>
DWORD CopyCut(const TChar* text, size_t count, TChar* buffer, DWORD size) {
  if (size == 0) return 0;
  size_t n = count < size ? count : size - 1;
  memcpy(buffer, text, n * sizeof(TChar));
  buffer[n] = 0;
  return count < size ? static_cast<DWORD>(n) : size;
}

}  // namespace

// Names are UTF-8 here and the stand-ins' ANSI code page spells its characters so too; a
// character beyond it becomes '?', as in an ANSI call on Windows.
DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string wide = PosixWideFromUtf8(OwnFileName().c_str());
  std::string ansi(wide.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, &ansi[0], static_cast<int>(ansi.size()), nullptr, nullptr);
  ansi.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return CopyCut(ansi.c_str(), ansi.size(), name, size);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::u16string wide = PosixWideFromUtf8(OwnFileName().c_str());
  return CopyCut(wide.c_str(), wide.size(), name, size);
}

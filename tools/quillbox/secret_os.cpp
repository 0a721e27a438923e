// Wipe, random source and hidden terminal input on Linux (POSIX terminals, getrandom) and
// on Windows (the console, BCryptGenRandom): the one place with platform conditionals for
// the tool's password work.
#include "tools/quillbox/secret_os.h"

#include <string.h>

#include <string>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>
#endif

FILE* OpenForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  FILE* file = _wfopen(path.c_str(), L"rb");
#else
  FILE* file = fopen(path.c_str(), "rb");
#endif
  if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::filesystem::path PathOfArgument(const char* argument) {
#ifdef _WIN32
  int length = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
  if (length <= 0) return std::filesystem::path();
  std::wstring wide((size_t)length, L'\0');
  MultiByteToWideChar(CP_ACP, 0, argument, -1, wide.data(), length);
  wide.resize((size_t)length - 1);
  return std::filesystem::path(wide);
#else
  return std::filesystem::path(argument);
#endif
}

#ifdef _WIN32

void WipeSecret(void* bytes, size_t count) { SecureZeroMemory(bytes, count); }

bool FillFromSystemRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    ULONG step = count > 0x10000 ? 0x10000 : (ULONG)count;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    bytes += step;
    count -= step;
  }
  return true;
}

// The console's own input and output, so that a redirected stdin or stdout does not matter.
// Line input still edits the line (backspace works); only the echo is switched off.
bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, THiddenLine& line) {
  line = THiddenLine{};
  HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) {
    CloseHandle(in);
    return false;
  }
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD written = 0;
  if (out != INVALID_HANDLE_VALUE) WriteConsoleA(out, prompt, (DWORD)strlen(prompt), &written, nullptr);
  SetConsoleMode(in, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~(DWORD)ENABLE_ECHO_INPUT);
  bool ok = true;
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!ReadConsoleA(in, &c, 1, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0 || c == '\n') break;
    if (c == '\r') continue;
    if (line.Kept < capacity)
      buffer[line.Kept++] = c;
    else
      line.Dropped += 1;
    WipeSecret(&c, sizeof c);
  }
  SetConsoleMode(in, mode);
  if (out != INVALID_HANDLE_VALUE) {
    WriteConsoleA(out, "\r\n", 2, &written, nullptr);
    CloseHandle(out);
  }
  CloseHandle(in);
  return ok;
}

#else

void WipeSecret(void* bytes, size_t count) { explicit_bzero(bytes, count); }

bool FillFromSystemRandom(uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t got = getrandom(bytes, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    count -= (size_t)got;
  }
  return true;
}

namespace {

// The terminal's settings while the echo is off, for the signal handler that restores them
// when the user interrupts the question (otherwise the shell would be left without echo).
int HiddenTerminal = -1;
struct termios SavedTerminal;
const int RestoredSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction SavedActions[sizeof RestoredSignals / sizeof RestoredSignals[0]];

void RestoreAndRaise(int signal) {
  if (HiddenTerminal >= 0) tcsetattr(HiddenTerminal, TCSAFLUSH, &SavedTerminal);
  if (HiddenTerminal >= 0) {
    ssize_t ignored = write(HiddenTerminal, "\n", 1);  // the line the user never ended
    (void)ignored;
  }
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(signal, &plain, nullptr);
  raise(signal);
}

}  // namespace

// The controlling terminal itself (/dev/tty), so that a redirected stdin or stdout does not
// matter. Canonical mode still edits the line; ECHONL shows the Enter as a line end.
bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, THiddenLine& line) {
  line = THiddenLine{};
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (tcgetattr(fd, &SavedTerminal) != 0) {
    close(fd);
    return false;
  }
  HiddenTerminal = fd;
  struct sigaction restore {};
  restore.sa_handler = RestoreAndRaise;
  sigemptyset(&restore.sa_mask);
  for (size_t i = 0; i < sizeof RestoredSignals / sizeof RestoredSignals[0]; ++i)
    sigaction(RestoredSignals[i], &restore, &SavedActions[i]);
  struct termios hidden = SavedTerminal;
  hidden.c_lflag &= ~(tcflag_t)ECHO;
  hidden.c_lflag |= ECHONL | ICANON;
  // The echo goes off before the prompt shows, so nothing typed in answer is ever echoed;
  // what was typed before the prompt is dropped.
  bool ok = tcsetattr(fd, TCSAFLUSH, &hidden) == 0 && write(fd, prompt, strlen(prompt)) >= 0;
  while (ok) {
    char c = 0;
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0 || c == '\n') break;
    if (c == '\r') continue;
    if (line.Kept < capacity)
      buffer[line.Kept++] = c;
    else
      line.Dropped += 1;
    WipeSecret(&c, sizeof c);
  }
  // Restored without a flush: a next answer typed ahead stays for the next question.
  tcsetattr(fd, TCSADRAIN, &SavedTerminal);
  for (size_t i = 0; i < sizeof RestoredSignals / sizeof RestoredSignals[0]; ++i)
    sigaction(RestoredSignals[i], &SavedActions[i], nullptr);
  HiddenTerminal = -1;
  close(fd);
  return ok;
}

#endif

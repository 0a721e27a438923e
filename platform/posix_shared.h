// What the POSIX stand-ins share between their files: the descriptor behind a file handle,
// errno translation and UTF-16 <-> UTF-8 (posix_file.cpp), FILETIME <-> timespec
// (posix_time.cpp), the scripted tick counter (posix_window.cpp).
#pragma once
#include <time.h>

#include <string>

#include "platform/posix_win.h"

// Whether these stand-ins are the ones tests run on, with the fault switch and the scripted
// clock (QB_TEST_HOOKS, platform/CMakeLists.txt), or the ones a shipped program runs on,
// where every use of a hook is discarded at compile time.
#if defined(QB_TEST_HOOKS)
constexpr bool TestHooksBuilt = true;
#else
constexpr bool TestHooksBuilt = false;
#endif

// The descriptor of an open file handle; -1 (and ERROR_INVALID_HANDLE) for anything else.
int PosixFileDescriptor(HANDLE handle);
// The Windows error code closest to an errno value, for a call on an existing path or handle.
DWORD PosixErrorCode(int error);
// UTF-16 text (count units, or up to its NUL when count is -1) as the UTF-8 names of the file
// system, and back. Malformed input (a lone surrogate, a stray byte) becomes U+FFFD.
std::string PosixUtf8FromWide(LPCWSTR wide, int count = -1);
std::u16string PosixWideFromUtf8(const char* text, int count = -1);
// What an ANSI call reports for a UTF-8 name: U+0001 to U+00FF as they are (in UTF-8, the
// spelling the ANSI file calls pass on), '?' for every other character.
std::string PosixAnsiSpelling(const std::string& utf8);
// A wide name as the file system's UTF-8 name: the \\?\ prefix taken off (\\?\UNC\ keeps
// the two backslashes of \\server), the rest converted (posix_wide.cpp).
std::string PosixNameFromWide(LPCWSTR name);

// 100 ns units since 1601-01-01 UTC; times before 1601 become 0.
FILETIME PosixToFileTime(const struct timespec& time);
struct timespec PosixFromFileTime(const FILETIME& time);

// The scripted clock's next reading, when a test scripts GetTickCount; false otherwise.
// Test builds only (posix_window.cpp).
bool PosixScriptedTicks(DWORD& ticks);

// A thread's handle, for the calls that take any handle (posix_thread.cpp): true, with the
// wait's result, when handle is a thread's; false for any other handle.
bool PosixWaitThread(HANDLE handle, DWORD milliseconds, DWORD& result);
bool PosixCloseThread(HANDLE handle);

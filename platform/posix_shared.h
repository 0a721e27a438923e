// What the POSIX stand-ins share between their files: the descriptor behind a file handle
// and errno translation (posix_file.cpp), FILETIME <-> timespec (posix_time.cpp), the
// scripted tick counter (posix_window.cpp).
#pragma once
#include <time.h>

#include "platform/posix_win.h"

// The descriptor of an open file handle; -1 (and ERROR_INVALID_HANDLE) for anything else.
int PosixFileDescriptor(HANDLE handle);
// The Windows error code closest to an errno value, for a call on an existing path or handle.
DWORD PosixErrorCode(int error);

// 100 ns units since 1601-01-01 UTC; times before 1601 become 0.
FILETIME PosixToFileTime(const struct timespec& time);
struct timespec PosixFromFileTime(const FILETIME& time);

// The scripted clock's next reading, when a test scripts GetTickCount; false otherwise.
bool PosixScriptedTicks(DWORD& ticks);

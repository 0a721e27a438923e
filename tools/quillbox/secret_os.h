// The operating-system calls that passwords and encryption headers need, and nothing else:
// a wipe the compiler cannot drop, the system's random source, and a line read from the
// terminal without echo. Every platform conditional of that work lives in secret_os.cpp.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>

// Overwrites count bytes with zeros, also when the buffer is never read again.
void WipeSecret(void* bytes, size_t count);

// Fills bytes from the system's random source (getrandom on Linux, BCryptGenRandom on
// Windows). False when the source fails; the bytes must then not be used.
bool FillFromSystemRandom(uint8_t* bytes, size_t count);

// Opens a file holding a secret for reading, unbuffered, so that no copy of its bytes stays
// in the C library's buffer: what is read lands only in the caller's buffer. Any name the
// system can spell (on Windows the wide form). nullptr when it cannot be opened.
FILE* OpenForReading(const std::filesystem::path& path);

// The path that a command-line argument names, as the system reads it: on Windows the
// argument is in the ANSI code page.
std::filesystem::path PathOfArgument(const char* argument);

// What ReadHiddenLine took from the terminal: the line's first `capacity` bytes go into the
// caller's buffer, the rest is only counted.
struct THiddenLine {
  size_t Kept = 0;     // bytes stored in the buffer (no line end, no NUL)
  size_t Dropped = 0;  // bytes of the line beyond the buffer
};

// Shows prompt on the terminal itself (not stdout), reads one line with echo off and puts the
// echo back, also when the user interrupts. False when there is no terminal to ask.
bool ReadHiddenLine(const char* prompt, char* buffer, size_t capacity, THiddenLine& line);

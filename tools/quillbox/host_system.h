// The host tool's seam to the system it runs on: its arguments and paths as UTF-8 (on
// Windows the ANSI forms cannot hold every name), and the system's own words for an error.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The arguments after the command's name (argv holds argc of them) as UTF-8: on Windows
// read again from the wide command line, elsewhere as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// A path from UTF-8 and back, the same on every system ('/' separators when shown).
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8Path(const std::filesystem::path& path);

// The system's reason for an error code (strerror's or FormatMessage's words), and for an
// errno value; never a library's own description of the call that failed.
std::string ErrorWords(const std::error_code& error);
std::string ErrnoWords(int error);

// Sets a folder's last-write time to an entry's MS-DOS date and time, read as local time as
// the engine reads it for files; a link in the folder's place is not followed. False when
// the stamp is no date or the system refuses.
bool StampFolder(const std::filesystem::path& folder, uint16_t dosDate, uint16_t dosTime);
// The system's reason for the last failed system call of this thread (GetLastError, which
// the POSIX stand-ins keep too), or "" when it recorded none.
std::string LastErrorWords();

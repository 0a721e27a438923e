// The host tool's seam to the system it runs on: its arguments and paths as UTF-8 (on
// Windows the ANSI forms cannot hold every name), and the system's own words for an error.
#pragma once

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

// The system's reason for the last failed system call of this thread (GetLastError, which
// the POSIX stand-ins keep too), or "" when it recorded none.
std::string LastErrorWords();

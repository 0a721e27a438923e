// What stands at a path where the tool wants a regular file (a stub, an icon, an input),
// worded for its messages: a dangling symbolic link, a folder, a device or pipe, nothing.
#pragma once
#include <filesystem>
#include <string>

// "" for a regular file (also behind a link); else "SHOWN is a folder", "SHOWN is a
// symbolic link to TARGET, which does not exist", "SHOWN does not exist" or "SHOWN is not
// a regular file". shown is the path as messages show it.
std::string NotRegularFileWords(const std::filesystem::path& path, const std::string& shown);

// Whether path is a symbolic link whose target does not exist; target is then its target.
bool IsDanglingLink(const std::filesystem::path& path, std::string& target);

// What the two ways of packing share (from files and folders, and from an existing
// archive): the launcher's canonical name rule, the stub, and the write through a
// temporary file. Defined in cmd_pack.cpp.
#pragma once
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

// The canonical form the launcher compares: '/' as '\', ASCII letters upper-cased.
std::string Canonical(const std::string& name);

// The stub beside this program, else the launcher of this source tree's Windows build.
std::string DefaultStub();
std::string ReadStub(const std::string& path);

// Runs write into a temporary file beside the output, renamed into place only when whole;
// on any failure the temporary file is removed and the output left as it was.
void WriteAtomically(const std::filesystem::path& output, const std::function<void(std::ostream&)>& write);

// The stub as a package carries it: the checks that refuse a --stub which cannot launch a
// package, and the user's icon (--icon), version resource (--version-info) and launch
// settings written into the package's copy of it; and the checksum of the finished package.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/quillbox/launch_settings.h"

struct StubIdentity {
  std::string IconPath;                  // --icon FILE.ico; empty keeps the stub's icon
  std::vector<std::string> VersionInfo;  // --version-info KEY=VALUE, as given
  LaunchSettingsArgs Settings;           // --title, --prompt, --args, --run-in, --cache
};

// The stub read from stubPath, checked to be an unsigned 32-bit Windows GUI program, with
// its resources rewritten when identity asks for it (unchanged otherwise). Throws
// ImageError or PackError worded for the user.
std::string PrepareStub(const std::string& stub, const std::string& stubPath, const StubIdentity& identity);

// Sets the PE checksum of the package file to that of the whole file, archive included.
void StampPackageChecksum(const std::filesystem::path& package);

// The launch settings of `quillbox pack` (--title, --prompt, --args, --run-in, --cache): the
// options as given, the resource that carries them in the package's launcher
// (launcher/settings_format.h), and the lines `quillbox list` prints for them.
#pragma once
#include <optional>
#include <string>
#include <vector>

struct LaunchSettingsArgs {
  std::string Title;   // UTF-8; empty: the ProductName of --version-info, else the file name
  std::string Prompt;  // UTF-8 as typed, "\n" and "\\" still escaped
  std::string Args;    // UTF-8, as written
  bool RunInUnpacked = false;
  bool Cache = false;
};

// The resource's bytes for these settings, with productName as the title when none is
// given; empty when every setting is its default (the package then carries no resource, as
// before there were settings). Throws PackError for text that is not UTF-8 or too long.
std::string BuildSettingsResource(const LaunchSettingsArgs& settings, const std::string& productName);

// The settings read back from a resource's bytes; nothing when they are damaged.
struct LaunchSettingsRead {
  std::string Title, Prompt, Args;  // UTF-8, the prompt with real line breaks
  bool RunInUnpacked = false;
  bool Cache = false;
};
std::optional<LaunchSettingsRead> ParseSettingsResource(const std::string& bytes);

// The settings lines of `quillbox list` for the package file at path: the resource's values
// or, where it has none, what the launcher does by default. A damaged resource is one line
// that says so (and false).
bool ListLaunchSettings(const std::string& packagePath, const std::string& launchName, std::vector<std::string>& lines);

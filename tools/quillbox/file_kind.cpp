// The words for what stands at a path instead of a regular file.
#include "tools/quillbox/file_kind.h"

#include <system_error>

namespace fs = std::filesystem;

// Tells the link from its target: symlink_status looks at the link itself, status follows it.
// target is written only on the way to true, and holds the path as the link stores it.
bool IsDanglingLink(const fs::path& path, std::string& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return false;
  if (fs::exists(fs::status(path, ec)) && !ec) return false;
  fs::path to = fs::read_symlink(path, ec);
  std::u8string u8 = to.generic_u8string();
  target.assign(reinterpret_cast<const char*>(u8.data()), u8.size());
  return true;
}

std::string NotRegularFileWords(const fs::path& path, const std::string& shown) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!ec && fs::is_regular_file(status)) return "";
  std::string target;
  // Has to come before the plain test for existence, because status follows links and so reports a
  // dangling one as not found too.
  if (IsDanglingLink(path, target)) return shown + " is a symbolic link to " + target + ", which does not exist";
  if (!fs::exists(status)) return shown + " does not exist";
  if (fs::is_directory(status)) return shown + " is a folder";
  return shown + " is not a regular file";
}

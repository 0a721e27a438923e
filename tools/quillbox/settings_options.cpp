// The lines `quillbox list` prints for the launch settings (the resource itself is
// launch_settings.cpp's, the options pack_options.cpp's).
#include <fstream>

#include "launcher/settings_format.h"
#include "tools/quillbox/host_system.h"
#include "tools/quillbox/launch_settings.h"
#include "tools/quillbox/names.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/pe_image.h"
#include "tools/quillbox/pe_resources.h"

namespace {

// The launcher and its resources lie in the package's first bytes; no stub comes near this.
constexpr size_t ImageReadLimit = 64u << 20;

// Text for a terminal, as it would be typed: control characters as \xNN, and in a prompt
// (escaped) its line breaks as "\n" and its backslashes as "\\".
std::string AsTyped(const std::string& text, bool escaped) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (escaped && c == '\n') {
      out += "\\n";
    } else if (escaped && c == '\\') {
      out += "\\\\";
    } else if (u < 0x20 || u == 0x7F) {
      static const char digits[] = "0123456789ABCDEF";
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool ListLaunchSettings(const std::string& packagePath, const std::string& launchName, std::vector<std::string>& lines) {
  std::optional<LaunchSettingsRead> settings = LaunchSettingsRead{};
  bool carried = false;
  try {
    std::ifstream in(PathFromUtf8(packagePath), std::ios::binary);
    std::string bytes;
    bytes.resize(ImageReadLimit);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    PeImage image = ParseGuiProgram(bytes, "the package's launcher");
    for (const ResourceLeaf& leaf : ReadResources(image)) {
      if (leaf.Type.Named && leaf.Type.Name == u"" QB_SETTINGS_RESOURCE_TYPE && !leaf.Name.Named &&
          leaf.Name.Id == SettingsResourceName) {
        settings = ParseSettingsResource(leaf.Data);
        carried = true;
        break;
      }
    }
  } catch (const ImageError&) {
    // A package whose launcher another tool made need not be a program image we can read:
    // it carries no settings of ours, and the launcher's defaults apply.
  }
  if (!settings) {
    lines.push_back("settings: damaged (the launcher refuses to run this package)");
    return false;
  }
  lines.push_back("title: " + (settings->Title.empty() ? std::string("(the package's file name without .exe)")
                                                       : AsTyped(settings->Title, false)));
  lines.push_back("prompt: " + (settings->Prompt.empty()
                                    ? "(the standard question: " + launchName + " will be extracted and launched! Continue?)"
                                    : AsTyped(settings->Prompt, true)));
  lines.push_back("args: " + (settings->Args.empty() ? std::string("(none)") : AsTyped(settings->Args, false)));
  lines.push_back(std::string("run in: ") +
                  (settings->RunInUnpacked ? "unpacked (the launch entry's own folder)" : "caller (the caller's current folder)"));
  lines.push_back(std::string("cache: ") + (settings->Cache ? "yes" : "no"));
  if (!carried) lines.push_back("settings: none carried (the launcher's defaults)");
  return true;
}

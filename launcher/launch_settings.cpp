// Reading the settings resource in place: its texts are used where the loaded image holds
// them, so nothing is copied and no buffer limits them beyond the format's own limit.
#include "launcher/launch_settings.h"

#include "launcher/settings_format.h"
#include "sys/text.h"

namespace {

const WCHAR NoText[] = {0};

// The file name of path without a final ".exe" in any letter case; it points into path,
// whose extension is cut off in place (the path itself is not used again as a path).
const WCHAR* PackageFileTitle(WCHAR* path) {
  WCHAR* name = path;
  for (WCHAR* c = path; *c != 0; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':') name = c + 1;
  }
  int32_t length = 0;
  while (name[length] != 0) ++length;
  if (length > 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'e' && (name[length - 2] | 0x20) == 'x' &&
      (name[length - 1] | 0x20) == 'e') {
    name[length - 4] = 0;
  }
  return name;
}

// The resource's fields into settings; false when it is damaged, leaving settings partly set.
bool ParseResource(HRSRC found, TLaunchSettings& settings) {
  uint32_t units = SizeofResource(nullptr, found) / 2;
  const WCHAR* data = static_cast<const WCHAR*>(LockResource(LoadResource(nullptr, found)));
  if (data == nullptr || units < static_cast<uint32_t>(SettingsHeaderUnits) || data[0] != SettingsVersion ||
      (data[1] & ~SettingsKnownFlags) != 0) {
    return false;
  }
  settings.RunInUnpacked = (data[1] & SettingsRunInUnpacked) != 0;
  settings.Cache = (data[1] & SettingsCache) != 0;
  const WCHAR** texts[SettingsTextCount] = {&settings.Title, &settings.Prompt, &settings.Args};
  uint32_t at = SettingsHeaderUnits;
  for (const WCHAR** text : texts) {
    // The count, the text and its terminator lie inside the resource, and the terminator is
    // where the count says: the texts are then used as NUL-terminated strings.
    if (at >= units) return false;
    uint32_t count = data[at++];
    if (count > static_cast<uint32_t>(SettingsTextLimit) || count + 1 > units - at || data[at + count] != 0) {
      return false;
    }
    *text = data + at;
    at += count + 1;
  }
  return at == units;
}

void SetDefaults(TLaunchSettings& settings) {
  FillBytes(&settings, 0, sizeof settings);
  settings.Title = settings.Prompt = settings.Args = NoText;
}

}  // namespace

bool ReadLaunchSettings(WCHAR* packagePath, TLaunchSettings& settings) {
  SetDefaults(settings);
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(SettingsResourceName), QB_WIDE(QB_SETTINGS_RESOURCE_TYPE));
  // Damaged settings leave the defaults, so that the box that says so has its title.
  bool sound = found == nullptr || ParseResource(found, settings);
  if (!sound) SetDefaults(settings);
  if (settings.Title[0] == 0) settings.Title = PackageFileTitle(packagePath);
  return sound;
}

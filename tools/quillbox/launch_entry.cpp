// The launch entry as the launcher judges it: an index within the table (the launcher calls
// any other index damaged), a file rather than a folder, and a path that the engine's name
// check lets through, so that the program started lies inside the private folder.
#include "tools/quillbox/launch_entry.h"

#include "sfxeng/engine.h"
#include "tools/quillbox/names.h"

const char LaunchDamagedMessage[] = "The package structure is damaged";

bool LaunchEntryIsSound(const EngineState& e, std::string& reason) {
  int32_t index = e.Package.PackageSettings.LaunchIndex;
  int32_t count = EntryCount(e);
  if (index >= count) {
    reason = "the launch index " + std::to_string(index) + " names no entry (the package has " +
             std::to_string(count) + ")";
    return false;
  }
  const TZFItem& item = e.Package.EntryTable.Items[index];
  std::string name = EscapeName(item.FullName);
  if (item.FileName[0] == 0) {
    reason = "the launch entry " + name + " is a folder";
    return false;
  }
  std::string path = std::string(item.Directory) + item.FileName;
  if (!OutputNameIsSafe(path.c_str())) {
    reason = "the launch entry " + name + " would not lie inside the folder it is extracted to";
    return false;
  }
  return true;
}

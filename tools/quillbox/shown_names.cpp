// Entry names for list, test and extract, with the Unicode Path fields of the package.
#include "tools/quillbox/shown_names.h"

#include <optional>

#include "tools/quillbox/names.h"
#include "tools/quillbox/zip_archive.h"

namespace {

// The launcher's canonical form of a name: '/' as '\', ASCII letters upper-cased.
std::string Canonical(const std::string& name) {
  TText directory, fileName, extension;
  SplitEntryName(name.c_str(), directory, fileName, extension);
  return std::string(directory.Chars, static_cast<size_t>(directory.Length)) +
         std::string(fileName.Chars, static_cast<size_t>(fileName.Length));
}

// The stored bytes and the extra field of entry index, as far as the reader agrees with the
// engine on that entry.
void StoredAndExtra(const TShownNames& names, int32_t index, const TZFItem& item, std::string& stored,
                    std::string& extra) {
  stored = item.StoredName;
  extra.clear();
  if (index < 0 || static_cast<size_t>(index) >= names.Stored.size()) return;
  if (names.Stored[index] != stored) return;
  extra = names.Extra[index];
}

}  // namespace

TShownNames LoadShownNames(const char* package, int32_t count) {
  TShownNames names;
  try {
    ZipArchive archive = OpenZipArchive(std::filesystem::path(package), package);
    // The engine reads the directory at the end record's offsets as they stand.
    if (archive.Zip64 || archive.MultiDisk || archive.Shift != 0) return names;
    if (archive.Entries.size() != static_cast<size_t>(count)) return names;
    for (const ZipCentralRecord& r : archive.Entries) {
      names.Stored.push_back(r.Name);
      names.Extra.push_back(r.Extra);
    }
  } catch (const ZipError&) {
    // The engine's names are shown without Unicode Path fields.
  }
  return names;
}

std::string ShownName(const TShownNames& names, int32_t index, const TZFItem& item) {
  std::string stored, extra;
  StoredAndExtra(names, index, item, stored, extra);
  return DisplayName(stored, extra);
}

std::string ShownCanonicalName(const TShownNames& names, int32_t index, const TZFItem& item) {
  std::string stored, extra;
  StoredAndExtra(names, index, item, stored, extra);
  std::optional<std::string> unicode = UnicodePathName(stored, extra);
  std::string shown = DisplayName(stored, extra);
  if (unicode && shown == *unicode) return Canonical(shown);
  // The launcher's own split, each folder and file part escaped on its own, so that the
  // backslashes between them stay separators.
  std::string canonical = Canonical(item.StoredName);
  std::string result, part;
  for (char c : canonical) {
    if (c == '\\') {
      result += EscapeName(part) + '\\';
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  return result + EscapeName(part);
}

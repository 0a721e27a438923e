// Entry names for list, test and extract, decoded from the package's central directory.
#include "tools/quillbox/shown_names.h"

#include <algorithm>

#include "tools/quillbox/names.h"
#include "tools/quillbox/package_writer.h"
#include "tools/quillbox/zip_archive.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

int DefaultNameCodepage() {
#ifdef _WIN32
  return static_cast<int>(GetACP());
#else
  return ZipDefaultCodepage;
#endif
}

std::string NameCodepageProblem(const std::string& v, int& codepage) {
  bool digits = !v.empty() && v.size() <= 5 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
  int n = digits ? std::stoi(v) : 0;
  if (n < 1 || n > 0xFFFF) return "--codepage takes the number of a code page, as 437 or 1252, not '" + ShownName(v) + "'";
  try {
    RequireCodepage(n);
  } catch (const PackError& e) {
    return e.what();
  }
  codepage = n;
  return "";
}

bool TakeCodepageOption(int argc, char** argv, int& i, int& codepage, std::string& problem) {
  if (std::string(argv[i]) != "--codepage") return false;
  if (i + 1 >= argc) {
    problem = "--codepage needs a value";
    return true;
  }
  problem = NameCodepageProblem(argv[++i], codepage);
  return true;
}

TShownNames LoadShownNames(const char* package, int32_t count, int codepage) {
  TShownNames names;
  try {
    ZipArchive archive = OpenZipArchive(std::filesystem::path(package), package);
    // The engine reads the directory at the end record's offsets as they stand.
    if (archive.Zip64 || archive.MultiDisk || archive.Shift != 0) return names;
    if (archive.Entries.size() != static_cast<size_t>(count)) return names;
    for (const ZipCentralRecord& r : archive.Entries) {
      std::string utf8;
      // No guess from the made-by host: the launcher reads a name by its flag and fields only.
      std::string problem = ArchiveNameProblem(r.Name, r.Flags, r.MadeBy, r.Extra, "", false, codepage, utf8);
      names.Names.push_back(problem.empty() ? utf8 : std::string());
    }
  } catch (const ZipError&) {
    // The engine's names are shown as stored, escaped.
  }
  return names;
}

std::string ShownName(const TShownNames& names, int32_t index, const TZFItem& item) {
  if (index >= 0 && static_cast<size_t>(index) < names.Names.size() && !names.Names[index].empty())
    return ShownName(names.Names[index]);
  return EscapeName(item.FullName);
}

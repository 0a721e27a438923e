// Entry names for list, test and extract: the code page of names without a UTF-8 form, and
// the names as shown.
#include "tools/quillbox/shown_names.h"

#include <algorithm>

#include "tools/quillbox/names.h"
#include "tools/quillbox/package_writer.h"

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

std::string ShownEntryName(const TZFItem& item) { return ShownName(std::string(item.FullName)); }
